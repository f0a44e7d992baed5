// An OpenAI-compatible model server on loopback: its model list and streamed chat completions.
import http from 'node:http';
import { sleep } from './app.mjs';

const SUGGESTIONS = '[{"label":"Show an example","prompt":"Give one concrete example."}]';

/**
 * Starts the stand-in; resolves with its http.Server.
 * answer(body): the reply to a chat request's body (suggestion requests get SUGGESTIONS at once);
 * piece/delayMs: how the reply is cut and paced; models: the ids `GET …/models` lists;
 * onRequest({ path, authorization, body }): sees every request.
 */
export function startModelStandIn({ answer, piece = 18, delayMs = 15, models = ['e2e-model'], onRequest = () => undefined }) {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', async () => {
        onRequest({ path: req.url, authorization: req.headers.authorization ?? null, body });
        if (req.method === 'GET' && req.url.endsWith('/models')) {
          res.writeHead(200, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ object: 'list', data: models.map((id) => ({ id })) }));
          return;
        }
        if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
          res.writeHead(404, { 'content-type': 'application/json' });
          res.end('{"error":{"message":"no such route"}}');
          return;
        }
        const wantsSuggestions = /suggest/i.test(body) && /json/i.test(body);
        const text = wantsSuggestions ? SUGGESTIONS : answer(body);
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        for (const part of text.match(new RegExp(`[\\s\\S]{1,${piece}}`, 'g'))) {
          res.write(`data: ${JSON.stringify({ model: models[0], choices: [{ delta: { content: part } }] })}\n\n`);
          await sleep(wantsSuggestions ? 0 : delayMs);
        }
        res.end('data: [DONE]\n\n');
      });
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}
