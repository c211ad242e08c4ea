// Fetches the modules that the page announces with rel="modulepreload" in
// web views that do not preload them on their own, so the lazily loaded
// views open without waiting for the network of the custom protocol.
(function () {
  const link = document.createElement('link');
  if (link.relList && link.relList.supports && link.relList.supports('modulepreload')) return;
  for (const l of document.querySelectorAll('link[rel="modulepreload"]')) {
    fetch(l.href, { credentials: 'same-origin' }).catch(function () {});
  }
})();
