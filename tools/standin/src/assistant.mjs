// The stand-in's assistant: a reply and the built-in repairs whose words appear in the
// technician's last message, and a session summary made from the listed actions.

const kProposals = [
  [/dns|site|internet|web/i, ['flushDns', 'restartDnsClient']],
  [/imprim|print/i, ['restartSpooler']],
  [/disque|disk|espace|space/i, ['cleanTemp']],
  [/réseau|reseau|network|wifi/i, ['resetWinsock']],
  [/mise à jour|update|paquet|package/i, ['repairWindowsUpdate']],
  [/fichier|file|système|system/i, ['sfcScanNow']],
];

export function assistantReply(messages) {
  const last = [...messages].reverse().find((m) => m?.role === 'user');
  const text = typeof last?.text === 'string' ? last.text : '';
  const proposals = [...new Set(kProposals.filter(([words]) => words.test(text)).flatMap(([, ids]) => ids))];
  return {
    reply: proposals.length > 0 ? 'Voici les vérifications proposées.' : 'Décrivez le problème plus précisément.',
    proposals,
  };
}

export function sessionSummary(targetId, actions) {
  const lines = actions.filter((a) => a && typeof a.kind === 'string').map((a) => {
    const what = typeof a.name === 'string' ? ` ${a.name}` : '';
    const exit = typeof a.exit === 'number' ? ` (code ${a.exit})` : '';
    return `- ${a.kind}${what}${exit}`;
  });
  return [`# Session ${targetId}`, '', ...(lines.length > 0 ? lines : ['- aucune action'])].join('\n');
}
