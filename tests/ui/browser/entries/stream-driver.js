// The stream driver on its own, with Chart.js and its plug-ins from the page.
import { createStreamDriver, kDriven } from '../../../../ui/js/charts/stream-driver.js';

window.__streamDriver = { createStreamDriver, kDriven };
