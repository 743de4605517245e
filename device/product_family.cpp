#include "device/product_family.h"

int ProductCodeToFamily(WORD wProductCode) {
    switch (wProductCode) {
        case 1: case 4: case 5: case 6:
            return 1;
        case 2: case 7: case 8: case 9: case 14: case 15: case 16:
            return 2;
        case 3: case 10: case 11: case 12: case 13:
            return 3;
        case 39: case 40: case 46: case 47: case 52: case 53:
            return 4;
        default:
            return 0;
    }
}
