/*
 * Builds the application object and returns the result of its Run as the exit status.
 */
#include "app/CQuarn_TestApp.h"

int main(int argc, char **argv) { return CQuarn_TestApp().Run(argc, argv); }
