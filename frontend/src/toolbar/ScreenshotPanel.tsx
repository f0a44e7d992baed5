import type { ScreenshotTaken } from '../bridge';
import { CameraIcon, CloseIcon, SparkIcon } from './icons';

interface ScreenshotPanelProps {
  items: readonly ScreenshotTaken[];
  analysing: boolean;
  sessionActive: boolean;
  onCapture(): void;
  onAnalyse(): void;
  onRemove(path: string): void;
  onClear(): void;
}

export function ScreenshotPanel({ items, analysing, sessionActive, onCapture, onAnalyse, onRemove, onClear }: ScreenshotPanelProps) {
  const count = items.length;
  return (
    <section className="shot-panel" aria-label="Screenshots">
      <div className="shot-actions">
        <button type="button" className="tb-button" disabled={!sessionActive} onClick={onCapture}>
          <CameraIcon />
          Capture screen
        </button>
        <button type="button" className="tb-button is-primary" disabled={count === 0 || analysing} onClick={onAnalyse}>
          {analysing ? <span className="tb-spinner" aria-hidden="true" /> : <SparkIcon />}
          Analyze batch
        </button>
      </div>
      {count > 0 && (
        <div className="shot-strip">
          <div className="shot-strip-head">
            <span>
              {count}
              {count === 1 ? ' screenshot' : ' screenshots'} ready
            </span>
            <button type="button" className="tb-link" onClick={onClear}>
              Clear all
            </button>
          </div>
          <ol className="shot-thumbs">
            {items.map((shot, index) => (
              <li key={shot.path} className="shot-thumb">
                {shot.preview ? (
                  <img src={shot.preview} alt={`Screenshot ${index + 1}`} draggable={false} />
                ) : (
                  <span className="shot-missing" aria-label={`Screenshot ${index + 1}`}>
                    <CameraIcon />
                  </span>
                )}
                <span className="shot-number" aria-hidden="true">
                  {index + 1}
                </span>
                <button
                  type="button"
                  className="shot-remove"
                  aria-label={`Remove screenshot ${index + 1}`}
                  onClick={() => onRemove(shot.path)}
                >
                  <CloseIcon size={8} />
                </button>
              </li>
            ))}
          </ol>
        </div>
      )}
    </section>
  );
}
