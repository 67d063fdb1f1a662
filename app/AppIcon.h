// The application icon (icon 128): a card with the letter Q, drawn rather than shipped.
#pragma once
#include <QIcon>

QIcon AppIcon();
