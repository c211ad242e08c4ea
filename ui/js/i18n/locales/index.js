// Catalogues of the other languages, added as they are translated; a language
// without one falls back to English key by key.
import sv from './sv.json' with { type: 'json' };
import nb from './nb.json' with { type: 'json' };
import sr from './sr.json' with { type: 'json' };
import sl from './sl.json' with { type: 'json' };

export default {
  sv,
  nb,
  sr,
  sl,
};
