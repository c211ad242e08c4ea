// Catalogues of the other languages, added as they are translated; a language
// without one falls back to English key by key.
import de from './de.json' with { type: 'json' };
import fr from './fr.json' with { type: 'json' };
import es from './es.json' with { type: 'json' };
import ptBR from './pt-BR.json' with { type: 'json' };
import it from './it.json' with { type: 'json' };
import pt from './pt.json' with { type: 'json' };
import ro from './ro.json' with { type: 'json' };
import sv from './sv.json' with { type: 'json' };
import nb from './nb.json' with { type: 'json' };
import da from './da.json' with { type: 'json' };
import fi from './fi.json' with { type: 'json' };
import is from './is.json' with { type: 'json' };
import pl from './pl.json' with { type: 'json' };
import cs from './cs.json' with { type: 'json' };
import sk from './sk.json' with { type: 'json' };
import uk from './uk.json' with { type: 'json' };
import bg from './bg.json' with { type: 'json' };
import hr from './hr.json' with { type: 'json' };
import sr from './sr.json' with { type: 'json' };
import sl from './sl.json' with { type: 'json' };
import mk from './mk.json' with { type: 'json' };
import nl from './nl.json' with { type: 'json' };
import hu from './hu.json' with { type: 'json' };
import el from './el.json' with { type: 'json' };
import sq from './sq.json' with { type: 'json' };
import et from './et.json' with { type: 'json' };
import lv from './lv.json' with { type: 'json' };
import lt from './lt.json' with { type: 'json' };
import mt from './mt.json' with { type: 'json' };
import tr from './tr.json' with { type: 'json' };
import ja from './ja.json' with { type: 'json' };
import ko from './ko.json' with { type: 'json' };
import id from './id.json' with { type: 'json' };
import th from './th.json' with { type: 'json' };
import ms from './ms.json' with { type: 'json' };
import fil from './fil.json' with { type: 'json' };

export default {
  de,
  fr,
  es,
  'pt-BR': ptBR,
  it,
  pt,
  ro,
  sv,
  nb,
  da,
  fi,
  is,
  pl,
  cs,
  sk,
  uk,
  bg,
  hr,
  sr,
  sl,
  mk,
  nl,
  hu,
  el,
  sq,
  et,
  lv,
  lt,
  mt,
  tr,
  ja,
  ko,
  id,
  th,
  ms,
  fil,
};
