<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>QtTest</name>
    <message>
        <source>Qt text</source>
        <translation>Texte de Qt</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Shared</source>
        <translation>Partagé (Qt)</translation>
    </message>
</context>
</TS>
