// The weather service on loopback: the current weather (`reply`) for the one
// key, "Invalid API key." for any other, and every request kept in `requests`.
import { createServer } from 'node:http';

export async function startFakeWeather({ key, reply }) {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url);
    if (url.pathname !== '/data/2.5/weather') {
      res.writeHead(404).end('{"cod":"404"}');
    } else if (url.searchParams.get('appid') !== key) {
      console.error(`[weather] refused ${url.pathname} appid=${url.searchParams.get('appid')}`);
      res.writeHead(401, { 'content-type': 'application/json' }).end('{"cod":401,"message":"Invalid API key."}');
    } else {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(reply));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
