// Contains a render error of a secondary page: the page shows what broke, in red, instead of going
// blank, and the host log receives the error with both stacks.

import { Component } from 'react';
import { invoke } from '../lib/bridge.js';

const fallbackStyle = {
  padding: 16,
  color: '#fff',
  background: '#7f1d1d',
  fontFamily: 'monospace',
  fontSize: 12,
  whiteSpace: 'pre-wrap',
  height: '100vh',
  overflow: 'auto',
  boxSizing: 'border-box',
};

function errorMessage(error) {
  return error instanceof Error ? error.message : String(error);
}

function errorStack(error) {
  return error instanceof Error && error.stack ? error.stack : '';
}

export class PageErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { error: null };
  }

  static getDerivedStateFromError(error) {
    return { error: error ?? new Error(String(error)) };
  }

  componentDidCatch(error, info) {
    const message =
      `[chat-diag] ${this.props.name} a planté: ${errorMessage(error)}\n` +
      `${errorStack(error)}\n${info?.componentStack ?? ''}`;
    invoke('log_frontend', { message }).catch(() => {});
  }

  render() {
    const { error } = this.state;
    if (error === null) return this.props.children;
    return (
      <div role="alert" style={fallbackStyle}>
        {`${this.props.name} — erreur de rendu :\n${errorMessage(error)}\n\n${errorStack(error)}`}
      </div>
    );
  }
}
