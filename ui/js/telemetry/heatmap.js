// The SNR heatmap shared by the strip card, the obstruction dialog and the
// report: one pixel per cell off-screen, scaled into a circle.

// The map arrives every few seconds with the same size each time: the
// off-screen canvas and its pixels are kept and written over, since setting a
// canvas's size or making new image data allocates its buffers again, and a
// colour array per cell (thousands a map) is garbage for the page to collect.
let offscreen = null;
let image = null;

function writeColour(data, at, v) {
  const t = Math.min(1, Math.max(0, v));
  let r;
  let g;
  let b;
  if (t < 0.25) {
    r = 239;
    g = 68 + 95 * (t / 0.25);
    b = 68;
  } else if (t < 0.5) {
    const u = (t - 0.25) / 0.25;
    r = 245 - 11 * u;
    g = 158 + 21 * u;
    b = 11 - 3 * u;
  } else if (t < 0.75) {
    const u = (t - 0.5) / 0.25;
    r = 234 - 200 * u;
    g = 179 + 18 * u;
    b = 8 + 86 * u;
  } else {
    const u = (t - 0.75) / 0.25;
    r = 34 - 34 * u;
    g = 197 + 14 * u;
    b = 94 + 144 * u;
  }
  data[at] = Math.round(r);
  data[at + 1] = Math.round(g);
  data[at + 2] = Math.round(b);
  data[at + 3] = 255;
}

export function snrColour(v) {
  const rgba = [0, 0, 0, 0];
  writeColour(rgba, 0, v);
  return rgba.slice(0, 3);
}

export function renderSnrHeatmap(ctx, width, snrData, numRows, numCols) {
  if (!ctx || !Array.isArray(snrData) || !(numRows > 0) || !(numCols > 0)) return false;
  if (!offscreen) offscreen = document.createElement('canvas');
  if (offscreen.width !== numCols) offscreen.width = numCols;
  if (offscreen.height !== numRows) offscreen.height = numRows;
  const octx = offscreen.getContext('2d');
  if (!image || image.width !== numCols || image.height !== numRows) image = octx.createImageData(numCols, numRows);
  const data = image.data;
  for (let i = 0; i < numRows * numCols; i++) {
    const v = snrData[i];
    if (typeof v !== 'number' || !Number.isFinite(v) || v < 0) data.fill(0, i * 4, i * 4 + 4);
    else writeColour(data, i * 4, v);
  }
  octx.putImageData(image, 0, 0);
  ctx.clearRect(0, 0, width, width);
  ctx.save();
  ctx.beginPath();
  ctx.arc(width / 2, width / 2, width / 2, 0, Math.PI * 2);
  ctx.clip();
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(offscreen, 0, 0, width, width);
  ctx.restore();
  return true;
}
