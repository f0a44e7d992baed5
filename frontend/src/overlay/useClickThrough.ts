import { useEffect, useState } from 'react';
import { getDesktopAPI } from '../bridge';

/** Whether the overlay currently lets mouse presses through to the windows below. */
export function useClickThrough(): boolean {
  const [on, setOn] = useState(false);
  useEffect(() => getDesktopAPI()?.onClickThroughChanged((value) => setOn(value === true)), []);
  return on;
}
