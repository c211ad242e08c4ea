// A fake NMEA source for the end-to-end tests: RMC and GGA sentences with
// their checksums, sent over UDP to 127.0.0.1 only.
import dgram from 'node:dgram';

const dm = (v, width) => {
  const a = Math.abs(v);
  const deg = Math.floor(a);
  return `${String(deg).padStart(width, '0')}${((a - deg) * 60).toFixed(4).padStart(7, '0')}`;
};
const hmsOf = (at) => at.toISOString().slice(11, 19).replace(/:/g, '');
const place = (lat, lon) => `${dm(lat, 2)},${lat >= 0 ? 'N' : 'S'},${dm(lon, 3)},${lon >= 0 ? 'E' : 'W'}`;

function withSum(body) {
  let sum = 0;
  for (const c of body) sum ^= c.charCodeAt(0);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}\r\n`;
}

// One GGA sentence for `lat`, `lon` at `at`.
export function gga(lat, lon, at = new Date()) {
  return withSum(`GPGGA,${hmsOf(at)}.00,${place(lat, lon)},1,09,0.9,12.0,M,47.0,M,,`);
}

// One RMC sentence at `at`: positioned at `lat`, `lon` with a speed in
// knots, or void (no fix) when `lat` is null, as receivers send it.
export function rmc(lat, lon, at = new Date(), knots = 0) {
  const date = at.toISOString().slice(2, 10).split('-').reverse().join('');
  if (lat === null) return withSum(`GPRMC,${hmsOf(at)}.00,V,,,,,,,${date},,,N`);
  return withSum(`GPRMC,${hmsOf(at)}.00,A,${place(lat, lon)},${knots.toFixed(1)},0.0,${date},,,A`);
}

// A receiver that sends, at the start of every second, RMC and GGA for that
// second at `route(second)` ({lat, lon}; second: Unix seconds), or only a
// void RMC while `lost(second)`. `sent` maps each second to the instant
// (ms) its sentences went out and whether it had a fix.
export function receiverDriver(port, { route, lost = () => false, knots = 0 }) {
  const socket = dgram.createSocket('udp4');
  const sent = new Map();
  let timer = null;
  let stopped = false;
  const tick = () => {
    if (stopped) return;
    const now = Date.now();
    const second = Math.floor(now / 1000);
    const at = new Date(second * 1000);
    if (lost(second)) {
      socket.send(rmc(null, null, at), port, '127.0.0.1');
      sent.set(second, { at: now, fix: false });
    } else {
      const { lat, lon } = route(second);
      socket.send(rmc(lat, lon, at, knots) + gga(lat, lon, at), port, '127.0.0.1');
      sent.set(second, { at: now, fix: true });
    }
    timer = setTimeout(tick, 1000 - (Date.now() % 1000) + 5);
  };
  timer = setTimeout(tick, 1000 - (Date.now() % 1000) + 5);
  return {
    sent,
    stop() {
      stopped = true;
      clearTimeout(timer);
      socket.close();
    },
  };
}

// A source that travels: fix i (from 1) is at `route(i)` ({lat, lon}), one
// every `everyMs`. Returns the function that stops it.
export function nmeaDriver(port, route, everyMs) {
  const socket = dgram.createSocket('udp4');
  let i = 0;
  const timer = setInterval(() => {
    i++;
    const { lat, lon } = route(i);
    socket.send(gga(lat, lon), port, '127.0.0.1');
  }, everyMs);
  return () => {
    clearInterval(timer);
    socket.close();
  };
}
