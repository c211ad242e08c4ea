// Fetches each language's catalogue once, on demand. Requests for a
// language whose load is under way share that load; a failed load is
// logged once and forgotten, so that the next request for the language
// tries again.
//
// `loaders`: code -> () => Promise of the catalogue's module (its texts as
// the default export); `install(code, texts)`: hands a loaded catalogue to
// the engine, once; `log`: where a failure is reported.
export function createCatalogues({ loaders, install, log = console.error }) {
  const loads = new Map();

  function start(code) {
    const load = Object.hasOwn(loaders, code) ? loaders[code] : null;
    const fetched = load ? Promise.resolve().then(load) : Promise.reject(new Error('no catalogue of that name'));
    return fetched
      .then((module) => {
        install(code, module.default);
        return true;
      })
      .catch((err) => {
        loads.delete(code);
        log(
          `[I18n] Could not load the "${code}" texts; the page keeps the language it shows (English at start) and nothing is lost:`,
          err,
        );
        return false;
      });
  }

  return {
    // Resolves with whether the language's texts are in the engine; never rejects.
    load(code) {
      if (!loads.has(code)) loads.set(code, start(code));
      return loads.get(code);
    },
  };
}
