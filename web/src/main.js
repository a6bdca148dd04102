// The page entry: imports each area's modules.
