import { Wordmark } from './Wordmark';

export function TopHeader() {
  return (
    <header className="top-header">
      <Wordmark />
    </header>
  );
}
