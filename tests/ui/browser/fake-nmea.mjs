// A fake NMEA source for the end-to-end tests: GGA sentences with their
// checksums, sent over UDP to 127.0.0.1 only.
import dgram from 'node:dgram';

// One GGA sentence for `lat`, `lon` at `at`.
export function gga(lat, lon, at = new Date()) {
  const dm = (v, width) => {
    const a = Math.abs(v);
    const deg = Math.floor(a);
    return `${String(deg).padStart(width, '0')}${((a - deg) * 60).toFixed(4).padStart(7, '0')}`;
  };
  const hms = at.toISOString().slice(11, 19).replace(/:/g, '');
  const body = `GPGGA,${hms}.00,${dm(lat, 2)},${lat >= 0 ? 'N' : 'S'},${dm(lon, 3)},${lon >= 0 ? 'E' : 'W'},1,09,0.9,12.0,M,47.0,M,,`;
  let sum = 0;
  for (const c of body) sum ^= c.charCodeAt(0);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}\r\n`;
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
