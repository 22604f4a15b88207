/*
 * Gives display texts for curve-library failures and for VardexError, whose message joins a fixed
 * per-kind prefix to the stored payload.
 */
#include "error.h"

namespace vardex {

const char* secp256k1_error_text(Secp256k1Error e) noexcept {
  switch (e) {
    case Secp256k1Error::IncorrectSignature: return "signature failed verification";
    case Secp256k1Error::InvalidMessage: return "message was not 32 bytes (do you need to hash?)";
    case Secp256k1Error::InvalidPublicKey: return "malformed public key";
    case Secp256k1Error::InvalidSignature: return "malformed signature";
    case Secp256k1Error::InvalidSecretKey: return "malformed or out-of-range secret key";
    case Secp256k1Error::InvalidSharedSecret: return "malformed or out-of-range shared secret";
    case Secp256k1Error::InvalidRecoveryId: return "bad recovery id";
    case Secp256k1Error::InvalidTweak: return "bad tweak";
    case Secp256k1Error::NotEnoughMemory: return "not enough memory allocated";
    case Secp256k1Error::InvalidPublicKeySum:
      return "the sum of public keys was invalid or the input vector lengths was less than 1";
    case Secp256k1Error::InvalidParityValue: return "couldn't create parity";
    case Secp256k1Error::InvalidEllSwift: return "malformed EllSwift value";
  }
  // Reached only for a value outside the listed enumerators, which the underlying uint8_t can
  // hold; such an error then carries an empty payload.
  return "";
}

VardexError VardexError::redaction_pattern(std::string_view pattern_kind, std::string_view engine_error) {
  std::string payload;
  // The two extra bytes are for the ": " separator, so a 5-byte kind and a 3-byte engine message
  // reserve 10 bytes.
  payload.reserve(pattern_kind.size() + 2 + engine_error.size());
  payload.append(pattern_kind).append(": ").append(engine_error);
  return {ErrorKind::RedactionPattern, std::move(payload)};
}

std::string VardexError::message() const {
  // Stays empty only when kind_ holds a value that no case matches, and the message is then the
  // bare payload.
  const char* prefix = "";
  switch (kind_) {
    // These two kinds return fixed texts and ignore payload_, which their factories leave empty.
    case ErrorKind::InvalidPrivateKey: return "invalid private key: must be 64 hex characters (secp256k1)";
    case ErrorKind::InvalidBlockchainRid: return "invalid blockchain RID: must be 64 hex characters";
    case ErrorKind::HexDecode: prefix = "hex decode failed: "; break;
    case ErrorKind::Secp256k1: prefix = "secp256k1 operation failed: "; break;
    case ErrorKind::SigningFailed: prefix = "signing failed: "; break;
    // Joined to the "kind: engine error" payload, this reads as the kind name, a colon, and then
    // the engine's message.
    case ErrorKind::RedactionPattern: prefix = "redaction regex compile failed for kind "; break;
    case ErrorKind::SignatureVerification: prefix = "signature verification failed: "; break;
    case ErrorKind::MemoryCrypto: prefix = "memory-crypto error: "; break;
    case ErrorKind::Ecies: prefix = "ecies error: "; break;
    case ErrorKind::ChainSchema: prefix = "chain schema error: "; break;
    case ErrorKind::RuleDocument: prefix = "invalid rules: "; break;
  }
  // For example, memory_crypto("x") displays as "memory-crypto error: x".
  return std::string(prefix) + payload_;
}

}  // namespace vardex
