// The program's names and version.
#pragma once

#define MAGNORA_VENDOR_NAME "Korda"
#define MAGNORA_PRODUCT_NAME "Magnora"
#define MAGNORA_APP_NAME "Magnora 4"
#define MAGNORA_VERSION "4.0.2"
