// Catalogues of the other languages, added as they are translated; a language
// without one falls back to English key by key.
import es from './es.json' with { type: 'json' };
import it from './it.json' with { type: 'json' };
import pl from './pl.json' with { type: 'json' };
import cs from './cs.json' with { type: 'json' };

export default {
  es,
  it,
  pl,
  cs,
};
