function LogoMark({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 22 22" aria-hidden="true" focusable="false">
      <rect x="0.5" y="0.5" width="21" height="21" rx="6" fill="rgb(var(--color-accent))" />
      <path
        d="M7 5.5v11M7 11.5l6.5-6M9.6 9.3l4.4 7.2"
        stroke="rgb(var(--color-accent-ink))"
        strokeWidth="2.1"
        strokeLinecap="round"
        fill="none"
      />
    </svg>
  );
}

/** The logo mark (22 px) and the wordmark "korvel.". */
export function Wordmark() {
  return (
    <span className="wordmark">
      <LogoMark size={22} />
      <span className="wordmark-text">
        korvel<span className="wordmark-dot">.</span>
      </span>
    </span>
  );
}
