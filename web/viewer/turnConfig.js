// TURN credentials from the API server: the ICE server list made of the given STUN entries and the
// returned relay. Throws when the server gives none, so that each caller keeps its own fallback.

export async function fetchTurnServers(apiUrl, token, stunServers, fetchImpl = fetch) {
  const response = await fetchImpl(`${apiUrl}/turn/config`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token ?? ''}` },
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const turn = await response.json();
  if (!turn || !turn.urls) throw new Error('réponse TURN sans urls');
  return [...stunServers, { urls: turn.urls, username: turn.username, credential: turn.credential }];
}
