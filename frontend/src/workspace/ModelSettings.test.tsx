import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ModelSectionState, ModelSettingsState } from '../bridge';
import { ModelSection, type ModelSettingsApi } from './ModelSettings';
import { privacyNote, testSummary } from './modelSettings';
import { sectionFromQuery } from './sectionRequest';

afterEach(cleanup);
// Whole forms typed key by key: seconds on a loaded machine.
vi.setConfig({ testTimeout: 20_000 });

const section = (over: Partial<ModelSectionState> = {}): ModelSectionState => ({
  provider: 'offline',
  baseUrl: '',
  model: '',
  keySet: false,
  keyStorage: 'none',
  environment: null,
  ...over,
});

function fakeApi(state: Partial<ModelSettingsState> = {}, over: Partial<ModelSettingsApi> = {}) {
  const all: ModelSettingsState = { ai: section(), asr: section({ provider: 'builtin' }), canApply: true, keyring: true, ...state };
  const api: ModelSettingsApi = {
    get: vi.fn(async () => all),
    list: vi.fn(async () => ({ ok: true as const, models: ['llama3.2:1b', 'qwen2.5:7b'] })),
    test: vi.fn(async () => ({ ok: true as const, reason: 'ok' as const, message: '', model: 'llama3.2:1b', firstTokenMs: 84, images: false, imageMessage: 'no vision' })),
    save: vi.fn(async (request) => ({ ok: true as const, section: section({ provider: request.provider, baseUrl: request.baseUrl, model: request.model, keySet: request.keyAction === 'set', keyStorage: 'keyring' }) })),
    ...over,
  };
  return api;
}

describe('AI model settings', () => {
  it('sets a server up: the list offers its models, the test reports, Save sends the key once', async () => {
    const user = userEvent.setup({ delay: null });
    const api = fakeApi();
    render(<ModelSection kind="ai" api={api} hosted={false} />);
    await user.selectOptions(await screen.findByLabelText('Provider'), 'OpenAI-compatible server');
    await user.type(screen.getByLabelText('Server address'), 'http://127.0.0.1:11434/v1');
    await waitFor(() => expect(api.list).toHaveBeenCalled());
    await waitFor(() => expect(document.querySelectorAll('datalist option')).toHaveLength(2));
    await user.type(screen.getByLabelText('Model'), 'llama3.2:1b');
    await user.type(screen.getByLabelText('API key'), 'sk-1');

    await user.click(screen.getByRole('button', { name: 'Test connection' }));
    expect((await screen.findByRole('status')).textContent).toContain('Connected to llama3.2:1b: first token after 84 ms. Takes images: no (no vision).');
    expect(api.save).not.toHaveBeenCalled(); // nothing is saved by a test

    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(api.save).toHaveBeenCalledWith({ kind: 'ai', provider: 'openai', baseUrl: 'http://127.0.0.1:11434/v1', model: 'llama3.2:1b', keyAction: 'set', apiKey: 'sk-1' });
    expect((await screen.findByRole('status')).textContent).toContain('Saved.');
    expect((screen.getByLabelText('API key') as HTMLInputElement).value).toBe('');
    expect(screen.getByText('A key is set (kept in the desktop keyring).')).toBeTruthy();
  });

  it('shows a field error under its field and keeps the form', async () => {
    const user = userEvent.setup({ delay: null });
    const message = 'The API key would travel unencrypted to gw.example.com: use an https:// address, or a server on this machine.';
    const api = fakeApi({ ai: section({ provider: 'openai', baseUrl: 'http://gw.example.com/v1', model: 'm' }) }, {
      save: vi.fn(async () => ({ ok: false as const, reason: 'invalid', field: 'baseUrl' as const, message })),
    });
    render(<ModelSection kind="ai" api={api} hosted={false} />);
    await user.type(await screen.findByLabelText('API key'), 'k');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText(message)).toBeTruthy();
    expect(screen.getByLabelText('Server address').getAttribute('aria-invalid')).toBe('true');
    expect((screen.getByLabelText('Server address') as HTMLInputElement).value).toBe('http://gw.example.com/v1');
  });

  it('offers this session only when no keyring answers', async () => {
    const user = userEvent.setup({ delay: null });
    const save = vi
      .fn<ModelSettingsApi['save']>()
      .mockResolvedValueOnce({ ok: false, reason: 'no_keyring', message: 'No keyring service answered. Nothing was saved.' })
      .mockResolvedValueOnce({ ok: true, section: section({ provider: 'gemini', keySet: true, keyStorage: 'session' }) });
    const api = fakeApi({ ai: section({ provider: 'gemini', baseUrl: 'https://generativelanguage.googleapis.com', model: 'gemini-2.5-flash' }) }, { save });
    render(<ModelSection kind="ai" api={api} hosted={false} />);
    await user.type(await screen.findByLabelText('API key'), 'g-key');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('No keyring service answered. Nothing was saved.')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Keep for this session only' }));
    expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ keyAction: 'set', apiKey: 'g-key', sessionOnly: true }));
    expect(await screen.findByText(/for this session only/)).toBeTruthy();
  });

  it('shows environment variables read-only, and the hosted service as nothing to set', async () => {
    const api = fakeApi({ ai: section({ environment: [{ variable: 'KORVEL_AI_MODEL', value: 'llama3' }, { variable: 'KORVEL_AI_API_KEY', value: '(set)' }] }) });
    const { unmount } = render(<ModelSection kind="ai" api={api} hosted={false} />);
    expect(await screen.findByText('set by KORVEL_AI_MODEL')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    expect(screen.queryByLabelText('Provider')).toBeNull();
    unmount();
    render(<ModelSection kind="ai" api={api} hosted />);
    expect(screen.getByText(/hosted Korvel service answers/)).toBeTruthy();
    expect(api.get).toHaveBeenCalledTimes(1);
  });
});

describe('Transcription settings texts', () => {
  it.each([
    [{ provider: 'builtin', baseUrl: '', environment: null }, 'Audio stays on this machine'],
    [{ provider: 'openai', baseUrl: 'https://asr.example.com/v1', environment: null }, 'Audio goes to asr.example.com'],
    [{ provider: 'builtin', baseUrl: '', environment: [{ variable: 'KORVEL_ASR_BASE_URL', value: 'http://127.0.0.1:8080/v1' }] }, 'Audio goes to 127.0.0.1:8080'],
    [{ provider: 'openai', baseUrl: 'https://x', environment: [{ variable: 'KORVEL_ASR_PROVIDER', value: 'pocketsphinx' }] }, 'Audio stays on this machine'],
  ])('%j: %s', (state, expected) => {
    expect(privacyNote(state)).toContain(expected);
  });

  it('summarises tests of both kinds', () => {
    expect(testSummary('asr', { ok: true, reason: 'ok', message: '', text: 'testing korvel', elapsedMs: 512 })).toBe('Connected. Heard “testing korvel” in 512 ms.');
    expect(testSummary('ai', { ok: false, reason: 'refused', message: 'Connection refused: nothing is listening at 127.0.0.1:9.' })).toBe('Connection refused: nothing is listening at 127.0.0.1:9.');
  });

  it('reads the section a window was opened at', () => {
    expect(sectionFromQuery('?view=workspace&section=ai-model')).toBe('ai-model');
    expect(sectionFromQuery('?view=workspace&section=elsewhere')).toBeNull();
    expect(sectionFromQuery('')).toBeNull();
  });
});
