<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>MainWindow</name>
    <message>
        <source>Test string</source>
        <translation>Texte d&apos;essai</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Shared</source>
        <translation>Partagé (application)</translation>
    </message>
</context>
</TS>
