// Catalogues of the other languages, added as they are translated; a language
// without one falls back to English key by key.
import de from './de.json' with { type: 'json' };
import fr from './fr.json' with { type: 'json' };
import fi from './fi.json' with { type: 'json' };
import is from './is.json' with { type: 'json' };

export default { de, fr, fi, is };
