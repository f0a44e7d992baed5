import { useEffect, useState } from 'react';
import { useDesktopAPI } from '../bridge/DesktopProvider';

/** Whether the overlay currently lets mouse presses through to the windows below. */
export function useClickThrough(): boolean {
  const api = useDesktopAPI();
  const [on, setOn] = useState(false);
  useEffect(() => api?.onClickThroughChanged((value) => setOn(value === true)), [api]);
  return on;
}
