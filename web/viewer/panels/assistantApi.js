// The assistant's service on the API server: the conversation goes to "/ai/diagnose", which
// answers with a reply and the ids of the built-in repairs it proposes; every script the
// assistant runs is reported to "/audit-logs/script-executed".

import { repairById, SCRIPT_SHELL } from './repairs.js';

async function post(fetchImpl, apiUrl, path, token, body) {
  const response = await fetchImpl(`${apiUrl}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.status === 204 ? null : response.json();
}

/**
 * One turn of the conversation: { reply, proposals } where each proposal is a built-in repair
 * (ids the viewer does not know are left out: only its own scripts are ever run).
 */
export async function askAssistant({ fetchImpl = fetch, apiUrl, token, targetId, messages }) {
  const answer = await post(fetchImpl, apiUrl, '/ai/diagnose', token, { targetId, messages });
  const ids = Array.isArray(answer?.proposals) ? answer.proposals : [];
  return {
    reply: typeof answer?.reply === 'string' ? answer.reply : '',
    proposals: [...new Set(ids)].map(repairById).filter((r) => r !== null),
  };
}

/** Reports one script run by the assistant. */
export function reportScriptExecuted({ fetchImpl = fetch, apiUrl, token, targetId, repair, exit }) {
  return post(fetchImpl, apiUrl, '/audit-logs/script-executed', token, {
    targetId, scriptId: repair.id, shell: SCRIPT_SHELL, script: repair.script, exitCode: exit,
  });
}
