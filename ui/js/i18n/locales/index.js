// Catalogues of the other languages, added as they are translated; a language
// without one falls back to English key by key.
import ptBR from './pt-BR.json' with { type: 'json' };
import pt from './pt.json' with { type: 'json' };
import sk from './sk.json' with { type: 'json' };
import hr from './hr.json' with { type: 'json' };

export default {
  'pt-BR': ptBR,
  pt,
  sk,
  hr,
};
