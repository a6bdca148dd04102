// The page entry: the frame's modules, then each area's, then boot() as the last statement.
import './frame/bridge.js';
import './frame/state.js';
import './frame/app.js';
import './reader/index.js';
import { installPageScript, boot } from './frame/startup.js';

installPageScript();
boot();
