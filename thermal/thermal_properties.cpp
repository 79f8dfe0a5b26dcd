// The thermal model's settings pages: the server page and the channel page.
#include "thermal/metadata_model_zocalorix.h"

bool CMetadataModelZoCalorix::InitProperties() { return true; }
