// The page entry: imports each area's modules.
import './editor/index.js';
