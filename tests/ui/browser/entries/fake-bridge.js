// Installs the in-page fake bridge before the page's own scripts run.
import { createFakeCarrier } from '../../../../ui/js/core/carriers/fake.js';

window.__TALVO_FAKE_BRIDGE__ = createFakeCarrier(window.__TALVO_FAKE_CONFIG__ || {});
