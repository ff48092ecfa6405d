// A message name shared by the program and its web process extension that
// needs no passing at start (no secret, nothing to configure).
#pragma once

namespace plivora {

// From the extension: the main frame's document is ready (DOMContentLoaded).
inline constexpr const char* DOCUMENT_READY_MESSAGE = "plivora-document-ready";

}  // namespace plivora
