// The dashboard's line icons (16 px, currentColor).
import type { SVGProps } from 'react';

const base: SVGProps<SVGSVGElement> = {
  width: 16,
  height: 16,
  viewBox: '0 0 16 16',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.5,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
};

export const CalendarIcon = () => (
  <svg {...base}>
    <rect x="2.5" y="3.5" width="11" height="10" rx="2" />
    <path d="M2.5 6.5h11M5.5 2v3M10.5 2v3" />
  </svg>
);

export const BookIcon = () => (
  <svg {...base}>
    <path d="M3 3.2c1.8-.7 3.5-.5 5 .8v9c-1.5-1.3-3.2-1.5-5-.8zM13 3.2c-1.8-.7-3.5-.5-5 .8v9c1.5-1.3 3.2-1.5 5-.8z" />
  </svg>
);

export const SlidersIcon = () => (
  <svg {...base}>
    <path d="M3 4.5h6M12 4.5h1M3 11.5h1M7 11.5h6" />
    <circle cx="10.5" cy="4.5" r="1.5" />
    <circle cx="5.5" cy="11.5" r="1.5" />
  </svg>
);

export const SearchIcon = () => (
  <svg {...base}>
    <circle cx="7" cy="7" r="4.5" />
    <path d="M10.5 10.5L14 14" />
  </svg>
);

export const BackIcon = () => (
  <svg {...base}>
    <path d="M9.5 3.5L5 8l4.5 4.5" />
  </svg>
);

export const SparkIcon = () => (
  <svg {...base}>
    <path d="M8 2v3M8 11v3M2 8h3M11 8h3M4 4l1.8 1.8M10.2 10.2L12 12M12 4l-1.8 1.8M5.8 10.2L4 12" />
  </svg>
);

export const SECTION_ICONS = { calendar: CalendarIcon, book: BookIcon, sliders: SlidersIcon } as const;
