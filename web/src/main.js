// The page entry: the frame, the workspace on top, then each area; boot() comes last.
import './frame/bridge.js';
import './frame/state.js';
import './frame/app.js';
import { installPageScript, boot } from './workspace/startup.js';

// Each area registers its entry points in frame/areas.js when its module loads.
import './reader/index.js';
import './editor/index.js';
import './comments/index.js';
import './chat/index.js';
import './texengine/index.js';
import './styles/index.js';
import './ai/index.js';
import './collab/index.js';

installPageScript();
boot();
