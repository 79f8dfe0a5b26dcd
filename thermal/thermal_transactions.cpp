// Alarm transactions: one status text becomes one transaction per enabled
// root channel bound to the text's camera.
#include "thermal/metadata_model_zocalorix.h"

bool GetLineValue(const std::string& text, const std::string& key, std::string& out) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  const size_t begin = at + key.size();
  const size_t end = text.find("\r\n", begin);
  out = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  return true;
}

std::string CMetadataModelZoCalorix::FormatTransactionBody(const ValuePairs&, const std::string&) {
  return std::string();
}

void CMetadataModelZoCalorix::OnReceiveData(const char*, uint32_t) {}
