// The program's names and version.
#pragma once

#define MAGNORA_VENDOR_NAME "Korda"
#define MAGNORA_PRODUCT_NAME "Magnora"
#define MAGNORA_APP_NAME "Magnora 4"
#define MAGNORA_VERSION "4.0.2"
// The release date, in the compiler's __DATE__ form ("Mmm dd yyyy"), shown in the about box.
#define MAGNORA_RELEASE_DATE "Jun  5 2011"
