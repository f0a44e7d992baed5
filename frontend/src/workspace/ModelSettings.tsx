// The "AI model" and "Transcription" settings: provider, server address, model (the server's
// list or a typed name) and API key; "Test connection" tries the form as it stands, "Save"
// applies it at once. Keys go to the backend only (the desktop keyring); the page only learns
// whether one is set.
import { useEffect, useId, useState } from 'react';
import type { DesktopAPI, ModelKind, ModelSectionState, ModelTestResult } from '../bridge';
import { errorText } from '../ui/errorText';
import { Field, Panel } from './Panel';
import {
  ADDRESS_PLACEHOLDER,
  ENVIRONMENT_PREFIX,
  HOSTED_TEXT,
  MODEL_LABELS,
  PROVIDERS,
  SECTION_TITLES,
  isBuiltIn,
  keyStatus,
  privacyNote,
  testSummary,
} from './modelSettings';

export type ModelSettingsApi = DesktopAPI['models'];

export interface ModelSectionProps {
  kind: ModelKind;
  /** The backend's model commands; null outside the desktop app. */
  api: ModelSettingsApi | null;
  /** Hosted (firebase) mode: the hosted service answers and nothing is set here. */
  hosted: boolean;
}

interface FormState {
  provider: string;
  baseUrl: string;
  model: string;
  apiKey: string;
  removeKey: boolean;
}

type Outcome = { ok: boolean; text: string } | null;

const formOf = (state: ModelSectionState): FormState => ({
  provider: state.provider,
  baseUrl: state.baseUrl,
  model: state.model,
  apiKey: '',
  removeKey: false,
});

export function ModelSection({ kind, api, hosted }: ModelSectionProps) {
  const { title, text, anchor } = SECTION_TITLES[kind];
  const [state, setState] = useState<ModelSectionState | null>(null);
  const [canApply, setCanApply] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [form, setForm] = useState<FormState | null>(null);
  const [models, setModels] = useState<string[]>([]);
  const [listNote, setListNote] = useState('');
  const [fieldError, setFieldError] = useState<{ field: string; message: string } | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [busy, setBusy] = useState<'test' | 'save' | null>(null);
  const [offerSession, setOfferSession] = useState(false);
  const listId = useId();

  useEffect(() => {
    if (hosted || !api) return;
    let live = true;
    api.get().then(
      (all) => {
        if (!live) return;
        setState(all[kind]);
        setCanApply(all.canApply);
        setForm(formOf(all[kind]));
      },
      (error: unknown) => live && setLoadError(errorText(error, 'Could not read the settings.')),
    );
    return () => {
      live = false;
    };
  }, [api, hosted, kind]);

  const remote = form !== null && !isBuiltIn(form.provider);
  // The server's own model list, fetched again a moment after the address or key stops changing.
  useEffect(() => {
    if (!api || !form || !remote || (form.baseUrl.trim() === '' && form.provider !== 'gemini')) {
      setModels([]);
      setListNote('');
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      api
        .list({ kind, provider: form.provider, baseUrl: form.baseUrl, model: form.model, ...(form.apiKey ? { apiKey: form.apiKey } : {}) })
        .then(
          (result) => {
            if (!live) return;
            setModels(result.ok ? result.models : []);
            setListNote(result.ok ? '' : `The server's model list could not be read: ${result.message}`);
          },
          () => live && setModels([]),
        );
    }, 400);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [api, kind, form?.provider, form?.baseUrl, form?.apiKey, remote]);

  const panel = (children: React.ReactNode) => (
    <div id={`settings-${anchor}`} className="ws-model-settings">
      <Panel title={title} text={text}>
        {children}
      </Panel>
    </div>
  );

  if (hosted) return panel(<p className="ws-note">{HOSTED_TEXT[kind]}</p>);
  if (!api) return panel(<p className="ws-note">These settings are available in the desktop app.</p>);
  if (loadError) return panel(<p className="ws-error-text" role="alert">{loadError}</p>);
  if (!state || !form) return panel(<p className="ws-muted">Loading…</p>);

  if (state.environment) {
    return panel(
      <>
        <p className="ws-note">
          Environment variables ({ENVIRONMENT_PREFIX[kind]}…) are set and win over these settings. In force:
        </p>
        <dl className="ws-model-environment">
          {state.environment.map((entry) => (
            <div key={entry.variable}>
              <dt>{entry.value}</dt>
              <dd>set by {entry.variable}</dd>
            </div>
          ))}
        </dl>
        {kind === 'asr' && <p className="ws-note">{privacyNote(state)}</p>}
      </>,
    );
  }

  const change = (patch: Partial<FormState>) => {
    setForm({ ...form, ...patch });
    setFieldError(null);
    setOutcome(null);
    setOfferSession(false);
  };
  const formArgs = () => ({
    kind,
    provider: form.provider,
    baseUrl: form.baseUrl,
    model: form.model,
    ...(form.apiKey.trim() ? { apiKey: form.apiKey } : {}),
  });
  const errorOf = (field: string) => (fieldError?.field === field ? fieldError.message : undefined);
  const invalid = (field: string) => (fieldError?.field === field ? { 'aria-invalid': true as const } : {});

  const test = async () => {
    setBusy('test');
    setOutcome(null);
    try {
      const result: ModelTestResult = await api.test(formArgs());
      if (!result.ok && result.reason === 'invalid' && result.field) setFieldError({ field: result.field, message: result.message });
      else setOutcome({ ok: result.ok, text: testSummary(kind, result) });
    } catch (error) {
      setOutcome({ ok: false, text: errorText(error, 'The test could not run.') });
    } finally {
      setBusy(null);
    }
  };

  const save = async (sessionOnly = false) => {
    setBusy('save');
    setOutcome(null);
    try {
      const keyAction = form.apiKey.trim() ? 'set' : form.removeKey ? 'remove' : 'keep';
      const result = await api.save({
        kind,
        provider: form.provider,
        baseUrl: form.baseUrl,
        model: form.model,
        keyAction,
        ...(keyAction === 'set' ? { apiKey: form.apiKey } : {}),
        ...(sessionOnly ? { sessionOnly: true } : {}),
      });
      if (result.ok) {
        setState(result.section);
        setForm(formOf(result.section));
        setOfferSession(false);
        setOutcome({
          ok: true,
          text: kind === 'ai' ? 'Saved. The next answer comes from this model.' : 'Saved. The next listening session uses it.',
        });
      } else if (result.reason === 'invalid' && result.field) {
        setFieldError({ field: result.field, message: result.message });
      } else {
        setOfferSession(result.reason === 'no_keyring');
        setOutcome({ ok: false, text: result.message });
      }
    } catch (error) {
      setOutcome({ ok: false, text: errorText(error, 'The settings could not be saved.') });
    } finally {
      setBusy(null);
    }
  };

  return panel(
    <>
      {!canApply && (
        <p className="ws-note">
          A separate local services instance answers for this app (KORVEL_LOCALCLOUD_URL); set its model with its own
          environment variables.
        </p>
      )}
      <div className="ws-field-row">
        <Field label={MODEL_LABELS.provider} help={errorOf('provider')} helpClass="ws-error-text">
          {(ids) => (
            <select {...ids} {...invalid('provider')} value={form.provider} disabled={busy !== null} onChange={(e) => change({ provider: e.target.value })}>
              {PROVIDERS[kind].map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          )}
        </Field>
      </div>
      {remote && (
        <div className="ws-field-row">
          <Field label={MODEL_LABELS.baseUrl} help={errorOf('baseUrl')} helpClass="ws-error-text">
            {(ids) => (
              <input
                {...ids}
                {...invalid('baseUrl')}
                type="url"
                spellCheck={false}
                placeholder={ADDRESS_PLACEHOLDER[form.provider]}
                value={form.baseUrl}
                onChange={(e) => change({ baseUrl: e.target.value })}
              />
            )}
          </Field>
          <Field label={MODEL_LABELS.model} help={errorOf('model') ?? (listNote || undefined)} helpClass={errorOf('model') ? 'ws-error-text' : 'ws-muted'}>
            {(ids) => (
              <>
                <input
                  {...ids}
                  {...invalid('model')}
                  type="text"
                  spellCheck={false}
                  list={listId}
                  placeholder={models[0] ?? 'model name'}
                  value={form.model}
                  onChange={(e) => change({ model: e.target.value })}
                />
                <datalist id={listId}>
                  {models.map((name) => (
                    <option key={name} value={name} />
                  ))}
                </datalist>
              </>
            )}
          </Field>
          <Field label={MODEL_LABELS.apiKey} help={errorOf('apiKey') ?? keyStatus(state)} helpClass={errorOf('apiKey') ? 'ws-error-text' : 'ws-muted'}>
            {(ids) => (
              <input
                {...ids}
                {...invalid('apiKey')}
                type="password"
                autoComplete="off"
                spellCheck={false}
                placeholder={state.keySet && !form.removeKey ? 'A key is set: type to replace it' : form.provider === 'gemini' ? 'required' : 'optional'}
                value={form.apiKey}
                onChange={(e) => change({ apiKey: e.target.value, removeKey: false })}
              />
            )}
          </Field>
        </div>
      )}
      {kind === 'asr' && <p className="ws-note">{privacyNote({ ...form, environment: null })}</p>}
      <div className="ws-actions">
        <button type="button" className="ws-button" disabled={busy !== null} onClick={() => void test()}>
          {busy === 'test' ? 'Testing…' : MODEL_LABELS.test}
        </button>
        <button type="button" className="ws-button primary" disabled={busy !== null || !canApply} onClick={() => void save()}>
          {MODEL_LABELS.save}
        </button>
        {remote && state.keySet && !form.apiKey && (
          <button
            type="button"
            className="ws-button ghost"
            disabled={busy !== null || form.removeKey}
            onClick={() => change({ removeKey: true })}
          >
            {form.removeKey ? 'Key removed on Save' : MODEL_LABELS.removeKey}
          </button>
        )}
        {offerSession && (
          <button type="button" className="ws-button" disabled={busy !== null} onClick={() => void save(true)}>
            {MODEL_LABELS.sessionOnly}
          </button>
        )}
      </div>
      {outcome && (
        <p className={outcome.ok ? 'ws-status ws-model-outcome' : 'ws-error-text ws-model-outcome'} role="status">
          {outcome.text}
        </p>
      )}
    </>,
  );
}
