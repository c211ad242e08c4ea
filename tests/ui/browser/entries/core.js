// The core modules, exposed to the core browser tests.
import { BaseComponent } from '../../../../ui/js/core/base-component.js';
import { bus, EventBus } from '../../../../ui/js/events/bus.js';
import * as templates from '../../../../ui/js/core/template-loader.js';
import * as a11y from '../../../../ui/js/core/a11y.js';
import * as dialogs from '../../../../ui/js/core/dialogs.js';
import * as inline from '../../../../ui/js/core/inline-status.js';
import { AppModal } from '../../../../ui/js/components/app-modal.js';

window.__core = { BaseComponent, bus, EventBus, templates, a11y, dialogs, inline, AppModal };
