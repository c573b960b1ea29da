<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>MainWindow</name>
    <message>
        <source>Test string</source>
        <translation>Testtext</translation>
    </message>
    <message>
        <source>Sequence (sensor #%1)</source>
        <translation>Sequenz (Sensor #%1)</translation>
    </message>
    <message>
        <source>#%1 %2</source>
        <translation>Nr. %1 %2</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Shared</source>
        <translation>Geteilt (Anwendung)</translation>
    </message>
</context>
</TS>
