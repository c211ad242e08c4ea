// The page's catalogues, declared as the page's entry declares them, for
// the tests that show the page's texts in other languages.
import { defineCatalogues } from '../../../ui/js/i18n/i18n.js';
import { kCatalogueLoaders } from '../../../ui/js/i18n/locales/index.js';

defineCatalogues(kCatalogueLoaders);
