// The Trellovan Dovra program.
#include "app/startup.h"

int main(int argc, char** argv)
{
    return Quendrix::runApplication(argc, argv);
}
