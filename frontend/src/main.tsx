import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ControlCenterApp } from './app/control-center-app';
import './app/app.css';

const rootElement = document.getElementById('root');
if (rootElement === null) {
  throw new Error('index.html has no element with id "root" to render the Control Center into');
}

createRoot(rootElement).render(
  <StrictMode>
    <ControlCenterApp />
  </StrictMode>,
);
