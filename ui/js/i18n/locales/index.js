// Catalogues of the other languages, added as they are translated; a language
// without one falls back to English key by key.
import ro from './ro.json' with { type: 'json' };
import da from './da.json' with { type: 'json' };
import uk from './uk.json' with { type: 'json' };
import bg from './bg.json' with { type: 'json' };

export default {
  ro,
  da,
  uk,
  bg,
};
