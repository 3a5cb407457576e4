#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
