// The "AI Context" dialog: choose, edit or write the standing context handed to every AI request.
import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useMemo, useState, type FormEvent } from 'react';
import type { DesktopAPI } from '../bridge';
import { useDesktopAPI } from '../bridge/DesktopProvider';
import { CONTEXT_CHANGED_EVENT, ContextStore, type ContextSnapshot } from './contextStore';
import { BUILT_IN_PRESETS, MAX_CONTEXT_PROMPT } from './presets';
import './context.css';

type Editing = { kind: 'preset'; presetName: string } | { kind: 'saved'; id: string };

interface Draft {
  name: string;
  prompt: string;
}

const EMPTY_DRAFT: Draft = { name: '', prompt: '' };
const isBlank = (draft: Draft) => draft.name.trim() === '' || draft.prompt.trim() === '';

export interface ContextSetupModalProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  /** The signed-in user's id; contexts are kept per user. */
  uid: string | null;
  api?: DesktopAPI;
}

export function ContextSetupModal({ open, onOpenChange, uid, api }: ContextSetupModalProps) {
  const provided = useDesktopAPI();
  const bridge = api ?? provided;
  const store = useMemo(() => new ContextStore(uid, bridge?.userContext), [uid, bridge]);
  const [snapshot, setSnapshot] = useState<ContextSnapshot>(() => store.snapshot());
  const [editing, setEditing] = useState<Editing | null>(null);
  const [editDraft, setEditDraft] = useState<Draft>(EMPTY_DRAFT);
  const [creating, setCreating] = useState(false);
  const [customDraft, setCustomDraft] = useState<Draft>(EMPTY_DRAFT);

  const reread = useCallback(() => setSnapshot(store.snapshot()), [store]);

  // A new user (or reopening) reads everything afresh and forgets half-finished forms.
  useEffect(() => {
    reread();
    setEditing(null);
    setCreating(false);
    setCustomDraft(EMPTY_DRAFT);
  }, [reread, open]);

  useEffect(() => {
    window.addEventListener(CONTEXT_CHANGED_EVENT, reread);
    return () => window.removeEventListener(CONTEXT_CHANGED_EVENT, reread);
  }, [reread]);

  const run = (operation: () => void) => {
    operation();
    reread();
  };

  const startEditing = (target: Editing, draft: Draft) => {
    setEditing(target);
    setEditDraft(draft);
    setCreating(false);
  };

  const saveEdit = (event: FormEvent) => {
    event.preventDefault();
    if (!editing || isBlank(editDraft)) return;
    run(() =>
      editing.kind === 'preset'
        ? store.savePresetCopy(editing.presetName, editDraft.name, editDraft.prompt)
        : store.editSaved(editing.id, editDraft.name, editDraft.prompt),
    );
    setEditing(null);
  };

  const saveCustom = (event: FormEvent) => {
    event.preventDefault();
    if (isBlank(customDraft)) return;
    run(() => store.createCustom(customDraft.name, customDraft.prompt));
    setCreating(false);
    setCustomDraft(EMPTY_DRAFT);
  };

  const presets = BUILT_IN_PRESETS.filter((preset) => !snapshot.hidden.includes(preset.name));
  const isActive = (prompt: string) => snapshot.activePrompt === prompt;

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="ctx-backdrop" />
        <Dialog.Content className="ctx-dialog">
          <header className="ctx-head">
            <div>
              <Dialog.Title className="ctx-title">AI Context</Dialog.Title>
              <Dialog.Description className="ctx-subtitle">Set what the AI knows about your current situation</Dialog.Description>
            </div>
            <Dialog.Close className="ctx-close" aria-label="Close">
              <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
                <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
              </svg>
            </Dialog.Close>
          </header>

          <div className="ctx-body">
            {snapshot.activeName !== null && (
              <div className="ctx-active">
                <span className="ctx-active-dot" aria-hidden="true" />
                <span className="ctx-active-name">Active: {snapshot.activeName}</span>
                <button type="button" className="ctx-text-button" onClick={() => run(() => store.clear())}>
                  Clear
                </button>
              </div>
            )}

            {editing && (
              <form className="ctx-form" onSubmit={saveEdit} aria-label="Editing">
                <p className="ctx-section-title">Editing</p>
                <DraftFields draft={editDraft} onChange={setEditDraft} namePlaceholder="Name" promptPlaceholder="Context prompt…" />
                <div className="ctx-form-actions">
                  <button type="button" className="ctx-button" onClick={() => setEditing(null)}>
                    Cancel
                  </button>
                  <button type="submit" className="ctx-button is-primary" disabled={isBlank(editDraft)}>
                    Save
                  </button>
                </div>
              </form>
            )}

            {presets.length > 0 && (
              <section className="ctx-section" aria-label="Presets">
                <p className="ctx-section-title">Presets</p>
                <ul className="ctx-list">
                  {presets.map((preset) => (
                    <ContextRow
                      key={preset.name}
                      name={preset.name}
                      active={isActive(preset.prompt)}
                      onChoose={() => run(() => store.activate(preset.prompt, preset.name))}
                      onEdit={() => startEditing({ kind: 'preset', presetName: preset.name }, { ...preset })}
                      removeLabel="Remove"
                      onRemove={() => run(() => store.hidePreset(preset.name))}
                    />
                  ))}
                </ul>
              </section>
            )}

            {snapshot.saved.length > 0 && (
              <section className="ctx-section" aria-label="Saved">
                <p className="ctx-section-title">Saved</p>
                <ul className="ctx-list">
                  {snapshot.saved.map((context) => (
                    <ContextRow
                      key={context.id}
                      name={context.name}
                      active={isActive(context.prompt)}
                      onChoose={() => run(() => store.activate(context.prompt, context.name))}
                      onEdit={() => startEditing({ kind: 'saved', id: context.id }, { name: context.name, prompt: context.prompt })}
                      removeLabel="Delete"
                      onRemove={() => run(() => store.deleteSaved(context.id))}
                    />
                  ))}
                </ul>
              </section>
            )}

            <section className="ctx-section" aria-label="Custom">
              <p className="ctx-section-title">Custom</p>
              {creating ? (
                <form className="ctx-form" onSubmit={saveCustom}>
                  <DraftFields
                    draft={customDraft}
                    onChange={setCustomDraft}
                    namePlaceholder="Name (e.g. Client Demo Prep)"
                    promptPlaceholder="Describe your use case and how the AI should help you…"
                  />
                  <div className="ctx-form-actions">
                    <button
                      type="button"
                      className="ctx-button"
                      onClick={() => {
                        setCreating(false);
                        setCustomDraft(EMPTY_DRAFT);
                      }}
                    >
                      Cancel
                    </button>
                    <button type="submit" className="ctx-button is-primary" disabled={isBlank(customDraft)}>
                      Save &amp; use
                    </button>
                  </div>
                </form>
              ) : (
                <button
                  type="button"
                  className="ctx-create"
                  onClick={() => {
                    setCreating(true);
                    setEditing(null);
                  }}
                >
                  <span aria-hidden="true">+</span> Create custom context
                </button>
              )}
            </section>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function DraftFields({
  draft,
  onChange,
  namePlaceholder,
  promptPlaceholder,
}: {
  draft: Draft;
  onChange(draft: Draft): void;
  namePlaceholder: string;
  promptPlaceholder: string;
}) {
  return (
    <>
      <input
        className="ctx-input"
        type="text"
        aria-label="Name"
        placeholder={namePlaceholder}
        value={draft.name}
        onChange={(e) => onChange({ ...draft, name: e.target.value })}
      />
      <textarea
        className="ctx-input ctx-textarea"
        aria-label="Context prompt"
        placeholder={promptPlaceholder}
        rows={4}
        maxLength={MAX_CONTEXT_PROMPT}
        value={draft.prompt}
        onChange={(e) => onChange({ ...draft, prompt: e.target.value })}
      />
    </>
  );
}

function ContextRow(props: {
  name: string;
  active: boolean;
  onChoose(): void;
  onEdit(): void;
  removeLabel: string;
  onRemove(): void;
}) {
  return (
    <li className={`ctx-row${props.active ? ' is-active' : ''}`}>
      <button type="button" className="ctx-choose" aria-pressed={props.active} onClick={props.onChoose}>
        <span className="ctx-row-name">{props.name}</span>
        {props.active && (
          <svg className="ctx-check" width="13" height="13" viewBox="0 0 16 16" aria-label="Active" role="img">
            <path d="M3 8.5l3.2 3L13 4.5" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
        )}
      </button>
      <button type="button" className="ctx-text-button" aria-label={`Edit ${props.name}`} onClick={props.onEdit}>
        Edit
      </button>
      <button type="button" className="ctx-text-button is-danger" aria-label={`${props.removeLabel} ${props.name}`} onClick={props.onRemove}>
        {props.removeLabel}
      </button>
    </li>
  );
}
