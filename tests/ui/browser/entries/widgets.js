// The live view's stand-alone widgets, exposed to their browser tests.
import { createSpeedGauge } from '../../../../ui/js/components/speed-gauge.js';

window.__widgets = { createSpeedGauge };
