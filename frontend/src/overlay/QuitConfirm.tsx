// Quitting while a session or listening is running asks first: the overlay's × only hides it.
import * as Dialog from '@radix-ui/react-dialog';

export interface QuitConfirmProps {
  open: boolean;
  listening: boolean;
  onCancel(): void;
  onQuit(): void;
}

export function QuitConfirm({ open, listening, onCancel, onQuit }: QuitConfirmProps) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="quit-backdrop" />
        <Dialog.Content className="quit-dialog" role="alertdialog">
          <Dialog.Title className="quit-title">Quit Korvel?</Dialog.Title>
          <Dialog.Description className="quit-text">
            {listening ? 'Korvel is listening. Quitting stops listening and closes Korvel.' : 'A session is running. Quitting closes Korvel.'}
          </Dialog.Description>
          <div className="quit-actions">
            <Dialog.Close asChild>
              <button type="button" className="button" autoFocus>
                Keep running
              </button>
            </Dialog.Close>
            <button type="button" className="button button-danger" onClick={onQuit}>
              Quit
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
