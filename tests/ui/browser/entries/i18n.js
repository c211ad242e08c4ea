// The translation module and the language picker, for the browser tests.
import * as i18n from '../../../../ui/js/i18n/i18n.js';
import { kCatalogueLoaders } from '../../../../ui/js/i18n/locales/index.js';
import { LanguagePicker } from '../../../../ui/js/components/language-picker.js';

i18n.defineCatalogues(kCatalogueLoaders);
LanguagePicker.register();
window.__i18n = { i18n, LanguagePicker };
