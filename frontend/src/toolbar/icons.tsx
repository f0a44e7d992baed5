// Small line icons for the toolbar, drawn in the current text colour.
import type { ReactNode } from 'react';

function Icon({ children, size = 14 }: { children: ReactNode; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const MicIcon = () => (
  <Icon>
    <rect x="5.5" y="1.75" width="5" height="8" rx="2.5" />
    <path d="M3.25 7.5a4.75 4.75 0 0 0 9.5 0M8 12.25v2" />
  </Icon>
);

export const SoundIcon = () => (
  <Icon>
    <path d="M2.5 6v4M5.25 3.5v9M8 5.5v5M10.75 2.5v11M13.5 6.5v3" />
  </Icon>
);

export const CameraIcon = () => (
  <Icon>
    <path d="M2 5.25A1.25 1.25 0 0 1 3.25 4h1.5l1-1.5h4.5l1 1.5h1.5A1.25 1.25 0 0 1 14 5.25v6.5A1.25 1.25 0 0 1 12.75 13h-9.5A1.25 1.25 0 0 1 2 11.75z" />
    <circle cx="8" cy="8.25" r="2.4" />
  </Icon>
);

export const SparkIcon = () => (
  <Icon>
    <path d="M8 1.75l1.4 3.85L13.25 7 9.4 8.4 8 12.25 6.6 8.4 2.75 7 6.6 5.6zM13 11.5l.5 1.25 1.25.5-1.25.5L13 15l-.5-1.25-1.25-.5 1.25-.5z" />
  </Icon>
);

export const StopIcon = () => (
  <Icon>
    <rect x="4" y="4" width="8" height="8" rx="1.5" fill="currentColor" stroke="none" />
  </Icon>
);

export const BookIcon = () => (
  <Icon size={13}>
    <path d="M2.5 3.25c1.75-.75 3.75-.75 5.5.5v9.5c-1.75-1.25-3.75-1.25-5.5-.5zM13.5 3.25c-1.75-.75-3.75-.75-5.5.5v9.5c1.75-1.25 3.75-1.25 5.5-.5z" />
  </Icon>
);

export const ImagesIcon = () => (
  <Icon>
    <rect x="1.75" y="3.25" width="10.5" height="8.5" rx="1.5" />
    <path d="M4.25 13.75h9a1 1 0 0 0 1-1V6M1.75 9.5l3-2.75 3 2.5 1.5-1.25 3 2.5" />
  </Icon>
);

export const CloseIcon = ({ size = 10 }: { size?: number }) => (
  <svg width={size} height={size} viewBox="0 0 12 12" aria-hidden="true">
    <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" />
  </svg>
);

export const ChevronIcon = ({ up }: { up: boolean }) => (
  <Icon size={15}>
    <path d={up ? 'M4 10l4-4 4 4' : 'M4 6l4 4 4-4'} />
  </Icon>
);
