import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { viewFromSearch } from './app/view';
import { installDesktopAPI } from './bridge';
import './styles/korvel.css';

const api = installDesktopAPI(window);

const container = document.getElementById('root');
if (!container) throw new Error('The page has no #root element to mount into.');
createRoot(container).render(
  <StrictMode>
    <AppRoot view={viewFromSearch(window.location.search)} api={api} />
  </StrictMode>,
);
