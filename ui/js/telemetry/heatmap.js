// The SNR heatmap shared by the strip card, the obstruction dialog and the
// report: one pixel per cell off-screen, scaled into a circle.

export function snrColour(v) {
  const t = Math.min(1, Math.max(0, v));
  let rgb;
  if (t < 0.25) {
    const u = t / 0.25;
    rgb = [239, 68 + 95 * u, 68];
  } else if (t < 0.5) {
    const u = (t - 0.25) / 0.25;
    rgb = [245 - 11 * u, 158 + 21 * u, 11 - 3 * u];
  } else if (t < 0.75) {
    const u = (t - 0.5) / 0.25;
    rgb = [234 - 200 * u, 179 + 18 * u, 8 + 86 * u];
  } else {
    const u = (t - 0.75) / 0.25;
    rgb = [34 - 34 * u, 197 + 14 * u, 94 + 144 * u];
  }
  return rgb.map(Math.round);
}

let offscreen = null;

export function renderSnrHeatmap(ctx, width, snrData, numRows, numCols) {
  if (!ctx || !Array.isArray(snrData) || !(numRows > 0) || !(numCols > 0)) return false;
  if (!offscreen) offscreen = document.createElement('canvas');
  offscreen.width = numCols;
  offscreen.height = numRows;
  const octx = offscreen.getContext('2d');
  const image = octx.createImageData(numCols, numRows);
  for (let i = 0; i < numRows * numCols; i++) {
    const v = snrData[i];
    if (typeof v !== 'number' || !Number.isFinite(v) || v < 0) continue;
    const [r, g, b] = snrColour(v);
    image.data[i * 4] = r;
    image.data[i * 4 + 1] = g;
    image.data[i * 4 + 2] = b;
    image.data[i * 4 + 3] = 255;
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
