export type WindowView = 'overlay' | 'workspace';

/** The workspace window opens the same page with `?view=workspace`. */
export function viewFromSearch(search: string): WindowView {
  return new URLSearchParams(search).get('view') === 'workspace' ? 'workspace' : 'overlay';
}
