/*
 * Signs chain transactions and verifies secp256k1 ECDSA signatures over the SHA-256 digest of a
 * body. Signing parses a hex private key and a hex blockchain RID into an OperationSigner. It then
 * builds a one-operation ChainTransaction whose arguments are all string values, signs it and
 * returns its hex encoding. Verification first checks the form of the normalised signature text.
 * It then decodes the text as a compact or DER signature, parses the public key and checks the
 * digest. verify_signature returns form and parse faults as errors and a mismatch as false, while
 * verify_judge_response_signature folds all of these into a JudgeSignatureCheck with a reason
 * text.
 */
#include "signing.h"

#include <secp256k1.h>

#include "chain_value.h"
#include "crypto.h"
#include "hex.h"
#include "identity.h"

namespace vardex {
namespace {

// The detail names the step that failed and ends with its separator, so a message reads, for
// example, "pubkey: " followed by the library's error text.
VardexError verification_error(std::string_view detail, Secp256k1Error e) {
  return VardexError::signature_verification(std::string(detail) + secp256k1_error_text(e));
}

// What can be wrong with the form of a normalised signature text. The judge form reports
// both as a malformed header; every later fault is reported with its error text.
enum class SignatureTextFault : std::uint8_t {
  NotHex,            ///< a character other than a hex digit
  LengthOutOfRange,  ///< fewer than 64 or more than 256 digits
};

// Hex is checked before length, so a 300-character text with a non-hex character reports NotHex.
// Lengths of 64 to 256 digits pass, for example a 128-digit compact signature or a longer DER one.
std::optional<SignatureTextFault> signature_text_fault(std::string_view sig_text) noexcept {
  if (!is_hex_digits(sig_text)) return SignatureTextFault::NotHex;
  if (sig_text.size() < 64 || sig_text.size() > 256) return SignatureTextFault::LengthOutOfRange;
  return std::nullopt;
}

VardexError signature_text_error(SignatureTextFault fault) {
  return VardexError::signature_verification(fault == SignatureTextFault::NotHex ? "signature is not hex"
                                                                                 : "signature length out of range");
}

// The steps of verify_signature after the form check of `sig_text`, in the same order.
Result<bool> verify_well_formed(std::span<const std::uint8_t> body, std::string_view sig_text,
                                std::string_view pubkey_hex) {
  VARDEX_ASSIGN_OR_RETURN(const Bytes sig_bytes, hex_decode(sig_text));

  const CurveContext ctx;
  secp256k1_ecdsa_signature signature;
  // 128 hex digits decode to 64 bytes and are parsed as a compact signature. Any other length goes
  // to the DER parser, which refuses a malformed encoding.
  if (sig_bytes.size() == 64) {
    if (!secp256k1_ecdsa_signature_parse_compact(ctx.get(), &signature, sig_bytes.data())) {
      return verification_error("compact sig: ", Secp256k1Error::InvalidSignature);
    }
  } else if (!secp256k1_ecdsa_signature_parse_der(ctx.get(), &signature, sig_bytes.data(), sig_bytes.size())) {
    return verification_error("der sig: ", Secp256k1Error::InvalidSignature);
  }

  VARDEX_ASSIGN_OR_RETURN(const Bytes key_bytes, hex_decode(verifying_key_hex_text(pubkey_hex)));
  secp256k1_pubkey pubkey;
  // Only 33-byte compressed and 65-byte uncompressed keys reach the parser.
  if ((key_bytes.size() != 33 && key_bytes.size() != 65) ||
      !secp256k1_ec_pubkey_parse(ctx.get(), &pubkey, key_bytes.data(), key_bytes.size())) {
    return verification_error("pubkey: ", Secp256k1Error::InvalidPublicKey);
  }

  const Sha256Digest digest = sha256(body);
  // A signature and key that both parse but do not verify give the value false, not an error.
  return secp256k1_ecdsa_verify(ctx.get(), &signature, digest.data(), &pubkey) == 1;
}

}  // namespace

Result<BlockchainRid> parse_blockchain_rid(std::string_view rid_hex) {
  VARDEX_ASSIGN_OR_RETURN(const Bytes bytes, hex_decode(rid_hex));
  // The decoded bytes must fill a BlockchainRid exactly, so hex of any other length is an invalid
  // RID.
  if (bytes.size() != BlockchainRid{}.size()) return VardexError::invalid_blockchain_rid();
  BlockchainRid rid;
  std::copy(bytes.begin(), bytes.end(), rid.begin());
  return rid;
}

Result<std::string> sign_transaction_hex(const BlockchainRid& rid, std::string_view name,
                                         std::vector<std::string> args, const PrivateKeyBytes& key) {
  const CurveContext ctx;
  const auto secret = SecretKey::from_bytes(ctx, key);
  if (!secret.ok()) return VardexError::signing_failed(secp256k1_error_text(secret.error()));
  ChainTransaction tx;
  tx.blockchain_rid = rid;
  ChainOperation op{std::string(name), {}};
  op.args.reserve(args.size());
  // Every argument becomes a string chain value, and the by-value strings are moved in.
  for (std::string& arg : args) op.args.push_back(ChainValue::string(std::move(arg)));
  tx.operations.push_back(std::move(op));
  sign_chain_transaction(ctx, tx, secret.value());
  return encode_chain_transaction_hex(tx);
}

Result<OperationSigner> parse_operation_signer(std::string_view privkey, std::string_view blockchain_rid) {
  VARDEX_ASSIGN_OR_RETURN(const PrivateKeyBytes key, parse_private_key_hex(privkey));
  VARDEX_ASSIGN_OR_RETURN(const BlockchainRid rid, parse_blockchain_rid(blockchain_rid));
  return OperationSigner{key, rid};
}

Result<std::string> sign_op(std::string_view name, std::vector<std::string> args, std::string_view privkey,
                            std::string_view blockchain_rid) {
  VARDEX_ASSIGN_OR_RETURN(const OperationSigner signer, parse_operation_signer(privkey, blockchain_rid));
  return sign_transaction_hex(signer.rid, name, std::move(args), signer.key);
}

Result<bool> verify_signature(std::span<const std::uint8_t> body, std::string_view signature_hex,
                              std::string_view pubkey_hex) {
  const std::string_view sig_text = signature_hex_text(signature_hex);
  if (const auto fault = signature_text_fault(sig_text)) return signature_text_error(*fault);
  return verify_well_formed(body, sig_text, pubkey_hex);
}

JudgeSignatureCheck verify_judge_response_signature(std::span<const std::uint8_t> body,
                                                    std::optional<std::string_view> signature_hex,
                                                    std::string_view pubkey_hex) {
  // A missing header and an empty one both count as missing.
  if (!signature_hex || signature_hex->empty()) return {false, "missing X-Vardex-Signature header"};
  const std::string_view sig_text = signature_hex_text(*signature_hex);
  if (signature_text_fault(sig_text)) return {false, "malformed signature header"};
  const auto verified = verify_well_formed(body, sig_text, pubkey_hex);
  // Decoding and parsing faults from verify_well_formed land here, carrying their error message.
  if (!verified.ok()) return {false, "signature verification threw: " + verified.error().message()};
  if (verified.value()) return {true, std::nullopt};
  return {false, "signature does not verify against configured verifyPubKey"};
}

}  // namespace vardex
