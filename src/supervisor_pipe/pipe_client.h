// The connect step that every supervisor client shares, with each pipe's retry policy and texts.
// After the connect, a client chooses its request version, writes its frame whole
// (`write_request_frame`) and reads its reply (supervisor_reply.h); the stream closes when
// it goes out of scope, on every path. Runs on the caller's thread and blocks it.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/result.h"
#include "supervisor_pipe/pipe_stream.h"
#include "supervisor_pipe/supervisor_names.h"

namespace supervisor_pipe {

struct PipePolicy {
  std::string_view name;
  // How many waits for the pipe between attempts, and how long each lasts.
  int waits = 0;
  std::chrono::milliseconds wait_time{0};
  bool wait_when_not_found = false;
  bool wait_when_busy = false;
  std::string_view not_listening_text;
  std::string_view busy_text;
  std::string_view connect_failure;  // "{}" takes the description of the failure
  // Each read and each write of the exchange gives up after this long, so a supervisor that
  // never answers cannot hold the caller forever.
  std::chrono::milliseconds io_limit{0};
};

// Opens the policy's pipe. Not found: wait and try again while waits remain (when the policy waits
// for a missing pipe), then the not-listening text. Busy: the busy text at once, or after the
// waits when the policy waits for a busy pipe. Any other failure: the connect-failure template.
Result<std::unique_ptr<PipeStream>> open_supervisor_pipe(PipeConnector& connector,
                                                         const PipePolicy& policy);

// Scripts and installs may run long on the supervisor's side; the other replies come quickly.
inline constexpr std::chrono::milliseconds kLongReplyLimit{120'000};
inline constexpr std::chrono::milliseconds kShortReplyLimit{30'000};

inline constexpr PipePolicy kRunScriptPolicy{
    kRunScriptPipe,
    2,
    std::chrono::milliseconds{3000},
    true,
    false,
    "Exécuteur SYSTEM indisponible (le superviseur n'écoute pas — service arrêté ou build "
    "obsolète).",
    "Un script est déjà en cours d'exécution sur la machine hôte (un seul à la fois).",
    "Connexion à l'exécuteur SYSTEM impossible : {}",
    kLongReplyLimit};

inline constexpr PipePolicy kInstallAppPolicy{
    kInstallAppPipe,
    2,
    std::chrono::milliseconds{3000},
    true,
    false,
    "Installeur SYSTEM indisponible (le superviseur n'écoute pas — service arrêté ou build "
    "obsolète).",
    "Une installation est déjà en cours sur la machine hôte (une seule à la fois).",
    "Connexion à l'installeur SYSTEM impossible : {}",
    kLongReplyLimit};

inline constexpr PipePolicy kApproveUacPolicy{
    kApproveUacPipe,
    2,
    std::chrono::milliseconds{3000},
    true,
    false,
    "Approbation d'UAC indisponible (le helper « bureau sécurisé » n'écoute pas — feature non "
    "armée ou build obsolète).",
    "Une approbation est déjà en cours sur la machine hôte.",
    "Connexion à l'approbateur SYSTEM impossible : {}",
    kShortReplyLimit};

inline constexpr PipePolicy kRebootPolicy{
    kRebootPipe,
    2,
    std::chrono::milliseconds{3000},
    true,
    false,
    "Service de redémarrage indisponible (le superviseur n'écoute pas — service arrêté ou build "
    "obsolète).",
    "Une demande de redémarrage est déjà en cours de traitement.",
    "Connexion au service de redémarrage impossible : {}",
    kShortReplyLimit};

// The audit pipes only acknowledge; a short limit keeps a hung supervisor from holding an exit
// that flushes the input audit first.
inline constexpr std::chrono::milliseconds kAuditReplyLimit{5000};

// Unlike the request pipes above, the audit pipes wait for a busy pipe too.
inline constexpr PipePolicy kSessionAuditPolicy{
    kSessionAuditPipe,
    2,
    std::chrono::milliseconds{2000},
    true,
    true,
    "Service d'audit indisponible (superviseur arrêté ou build obsolète).",
    "Service d'audit occupé.",
    "Connexion au service d'audit impossible : {}",
    kAuditReplyLimit};

inline constexpr PipePolicy kHidAuditPolicy{
    kHidAuditPipe,
    2,
    std::chrono::milliseconds{2000},
    true,
    true,
    "Service d'audit HID indisponible (superviseur arrêté ou build obsolète).",
    "Service d'audit HID occupé.",
    "Connexion au service d'audit HID impossible : {}",
    kAuditReplyLimit};

// Also the transport of the client-station operations.
inline constexpr PipePolicy kPreloginConfigPolicy{
    kPreloginConfigPipe,
    2,
    std::chrono::milliseconds{3000},
    true,
    false,
    "Service de configuration indisponible (superviseur arrêté ou build obsolète).",
    "Une écriture de configuration est déjà en cours.",
    "Connexion au service de configuration impossible : {}",
    kShortReplyLimit};

// A missing pipe fails at once; a busy one is waited for once, up to 1 s. Its failures are never
// shown, so the texts stay empty. Each read and write of the exchange waits at most 3 s, so a
// supervisor that never answers cannot keep the one refresh running.
inline constexpr PipePolicy kCpuTempPolicy{
    kCpuTempPipe, 1, std::chrono::milliseconds{1000}, false, true, "", "", "{}",
    std::chrono::milliseconds{3000}};

}  // namespace supervisor_pipe
