<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Trellovan</source>
        <translation>Über Trellovan</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CleanMeshWidget</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>Minimum surface area</source>
        <translation>Minimale Fläche</translation>
    </message>
    <message>
        <source>100 mm²</source>
        <translation>100 mm²</translation>
    </message>
    <message>
        <source>Maximum surface area</source>
        <translation>Maximale Fläche</translation>
    </message>
    <message>
        <source>Select largest component</source>
        <translation>Größtes Teil wählen</translation>
    </message>
    <message>
        <source>Clean</source>
        <translation>Bereinigen</translation>
    </message>
</context>
<context>
    <name>ColorMeshWidget</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>Helligkeit</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Kontrast</translation>
    </message>
    <message>
        <source>Gamma</source>
        <translation>Gamma</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
</context>
<context>
    <name>CountDownDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>Waiting for reconstruction start ...</source>
        <translation>Warte auf den Start der Rekonstruktion ...</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
</context>
<context>
    <name>CropMeshWidget</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>Bewegen</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>Drehen</translation>
    </message>
    <message>
        <source>Scale</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>Zuschneiden</translation>
    </message>
</context>
<context>
    <name>DecimateMeshWidget</name>
    <message>
        <source>Decimate Mesh</source>
        <translation>Netz ausdünnen</translation>
    </message>
    <message>
        <source>Max. edge length</source>
        <translation>Max. Kantenlänge</translation>
    </message>
    <message>
        <source> mm</source>
        <translation> mm</translation>
    </message>
    <message>
        <source>Preserve colors</source>
        <translation>Farben erhalten</translation>
    </message>
    <message>
        <source>Decimate</source>
        <translation>Ausdünnen</translation>
    </message>
</context>
<context>
    <name>FileDialog</name>
    <message>
        <source>%1 already exists.
Do you want to replace it?</source>
        <translation>%1 existiert bereits.
Möchten Sie die Datei ersetzen?</translation>
    </message>
    <message>
        <source>These files already exist:
%1
Do you want to replace them?</source>
        <translation>Diese Dateien existieren bereits:
%1
Möchten Sie sie ersetzen?</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>The user guide %1 is missing.</source>
        <translation>Die Bedienungsanleitung %1 fehlt.</translation>
    </message>
    <message>
        <source>The user guide %1 could not be opened.</source>
        <translation>Die Bedienungsanleitung %1 konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Trellovan</source>
        <translation>Trellovan</translation>
    </message>
    <message>
        <source> Sensor</source>
        <translation> Sensor</translation>
    </message>
    <message>
        <source>Select sensors</source>
        <translation>Sensoren wählen</translation>
    </message>
    <message>
        <source>Sensor</source>
        <translation>Sensor</translation>
    </message>
    <message>
        <source>Depth format</source>
        <translation>Tiefenformat</translation>
    </message>
    <message>
        <source>Color format</source>
        <translation>Farbformat</translation>
    </message>
    <message>
        <source>Orientation</source>
        <translation>Ausrichtung</translation>
    </message>
    <message>
        <source>Horizontal</source>
        <translation>Horizontal</translation>
    </message>
    <message>
        <source>Horizontal flipped</source>
        <translation>Horizontal gespiegelt</translation>
    </message>
    <message>
        <source>Vertical</source>
        <translation>Vertikal</translation>
    </message>
    <message>
        <source>Vertical flipped</source>
        <translation>Vertikal gespiegelt</translation>
    </message>
    <message>
        <source>Depth Cutoff</source>
        <translation>Tiefengrenze</translation>
    </message>
    <message>
        <source> cm</source>
        <translation> cm</translation>
    </message>
    <message>
        <source> Multi-Sensor Calibration</source>
        <translation> Mehrsensor-Kalibrierung</translation>
    </message>
    <message>
        <source>Use legacy calibration</source>
        <translation>Alte Kalibrierung nutzen</translation>
    </message>
    <message>
        <source>Marker Id</source>
        <translation>Marker-ID</translation>
    </message>
    <message>
        <source>100</source>
        <translation>100</translation>
    </message>
    <message>
        <source>200</source>
        <translation>200</translation>
    </message>
    <message>
        <source>300</source>
        <translation>300</translation>
    </message>
    <message>
        <source>400</source>
        <translation>400</translation>
    </message>
    <message>
        <source>500</source>
        <translation>500</translation>
    </message>
    <message>
        <source>600</source>
        <translation>600</translation>
    </message>
    <message>
        <source>Marker side length</source>
        <translation>Markerseitenlänge</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Eigene</translation>
    </message>
    <message>
        <source>Load ...</source>
        <translation>Laden ...</translation>
    </message>
    <message>
        <source>Size of cells in mm:</source>
        <translation>Zellengröße in mm:</translation>
    </message>
    <message>
        <source>Horizontal cells:</source>
        <translation>Zellen horizontal:</translation>
    </message>
    <message>
        <source>Vertical cells:</source>
        <translation>Zellen vertikal:</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Kalibrieren</translation>
    </message>
    <message>
        <source>Calibrate seq.</source>
        <translation>Kalibr. seq.</translation>
    </message>
    <message>
        <source>Refine</source>
        <translation>Verfeinern</translation>
    </message>
    <message>
        <source>Save ...</source>
        <translation>Speichern ...</translation>
    </message>
    <message>
        <source>One-Shot</source>
        <translation>Einzelbild</translation>
    </message>
    <message>
        <source>Sequential</source>
        <translation>Sequenziell</translation>
    </message>
    <message>
        <source>Timer</source>
        <translation>Zeitsteuerung</translation>
    </message>
    <message>
        <source>Start delay</source>
        <translation>Startverzögerung</translation>
    </message>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Dauer</translation>
    </message>
    <message>
        <source>pushButtonStartReconstruction</source>
        <translation>pushButtonStartReconstruction</translation>
    </message>
    <message>
        <source>Start reconstruction</source>
        <translation>Rekonstruktion starten</translation>
    </message>
    <message>
        <source>pushButtonRecord</source>
        <translation>pushButtonRecord</translation>
    </message>
    <message>
        <source>Record sequence</source>
        <translation>Sequenz aufnehmen</translation>
    </message>
    <message>
        <source>Reconstruction</source>
        <translation>Rekonstruktion</translation>
    </message>
    <message>
        <source>Video FPS</source>
        <translation>Video-FPS</translation>
    </message>
    <message>
        <source>30 fps</source>
        <translation>30 fps</translation>
    </message>
    <message>
        <source>Dropped Frames</source>
        <translation>Verlorene Bilder</translation>
    </message>
    <message>
        <source>Rec FPS</source>
        <translation>Aufn.-FPS</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Show color</source>
        <translation>Farbe zeigen</translation>
    </message>
    <message>
        <source>Cancel reconstruction</source>
        <translation>Rekonstruktion abbrechen</translation>
    </message>
    <message>
        <source>pushButtonFinishReconstruction</source>
        <translation>pushButtonFinishReconstruction</translation>
    </message>
    <message>
        <source>Finish reconstruction</source>
        <translation>Rekonstruktion beenden</translation>
    </message>
    <message>
        <source>Turntable Optimization</source>
        <translation>Drehteller-Optimierung</translation>
    </message>
    <message>
        <source>Optimize graph</source>
        <translation>Graph optimieren</translation>
    </message>
    <message>
        <source>Continue reconstruction</source>
        <translation>Rekonstruktion fortsetzen</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>textEditLog</source>
        <translation>textEditLog</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Recent Files</source>
        <translation>Zuletzt geöffnet</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Open Workspace ...</source>
        <translation>Arbeitsbereich öffnen ...</translation>
    </message>
    <message>
        <source>Save Workspace ...</source>
        <translation>Arbeitsbereich speichern ...</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Open Sensors ...</source>
        <translation>Sensoren öffnen ...</translation>
    </message>
    <message>
        <source>Open Sequence ...</source>
        <translation>Sequenz öffnen ...</translation>
    </message>
    <message>
        <source>Clear recent file list</source>
        <translation>Liste leeren</translation>
    </message>
    <message>
        <source>View Help</source>
        <translation>Hilfe anzeigen</translation>
    </message>
    <message>
        <source>Open Mesh ...</source>
        <translation>Netz öffnen ...</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>Kalibrierung</translation>
    </message>
    <message>
        <source>Sequential Calibration</source>
        <translation>Sequenzielle Kalibrierung</translation>
    </message>
    <message>
        <source>Did not receive data from sensor. Aborting calibration.</source>
        <translation>Keine Daten vom Sensor erhalten. Die Kalibrierung wird abgebrochen.</translation>
    </message>
    <message>
        <source>Calibration was aborted.</source>
        <translation>Die Kalibrierung wurde abgebrochen.</translation>
    </message>
    <message>
        <source>Marker was very small in image. Calibration succeeded but may be inaccurate. Try to move closer to sensor or print bigger marker.</source>
        <translation>Der Marker war im Bild sehr klein. Die Kalibrierung ist gelungen, kann aber ungenau sein. Gehen Sie näher an den Sensor heran oder drucken Sie einen größeren Marker.</translation>
    </message>
    <message>
        <source>Calibration succeeded.</source>
        <translation>Die Kalibrierung ist gelungen.</translation>
    </message>
    <message>
        <source>No marker configuration loaded</source>
        <translation>Keine Marker-Konfiguration geladen</translation>
    </message>
    <message>
        <source>No sensor calibration</source>
        <translation>Keine Sensorkalibrierung</translation>
    </message>
    <message>
        <source>Show the calibration marker to sensors %1 and %2, then press OK</source>
        <translation>Zeigen Sie den Kalibriermarker den Sensoren %1 und %2 und drücken Sie dann OK</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Could not start reconstruction. Please ensure that your GPU meets the minimum requirements and has enough memory available for the selected volume resolution.</source>
        <translation>Die Rekonstruktion konnte nicht gestartet werden. Bitte stellen Sie sicher, dass Ihre GPU die Mindestanforderungen erfüllt und genügend Speicher für die gewählte Volumenauflösung frei hat.</translation>
    </message>
    <message>
        <source>Load marker configuration</source>
        <translation>Marker-Konfiguration laden</translation>
    </message>
    <message>
        <source>Marker configuration file (*.xml)</source>
        <translation>Marker-Konfigurationsdatei (*.xml)</translation>
    </message>
    <message>
        <source>Not a valid marker configuration file</source>
        <translation>Keine gültige Marker-Konfigurationsdatei</translation>
    </message>
    <message>
        <source>Load calibration</source>
        <translation>Kalibrierung laden</translation>
    </message>
    <message>
        <source>Trellovan calibration file (*.tcf)</source>
        <translation>Trellovan-Kalibrierdatei (*.tcf)</translation>
    </message>
    <message>
        <source>Save calibration</source>
        <translation>Kalibrierung speichern</translation>
    </message>
    <message>
        <source>Couldn&apos;t initialize user interface components. Exiting application.</source>
        <translation>Die Bedienoberfläche konnte nicht eingerichtet werden. Die Anwendung wird beendet.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Waiting for reconstruction start ...</source>
        <translation>Warte auf den Start der Rekonstruktion ...</translation>
    </message>
    <message>
        <source>Waiting for recording start ...</source>
        <translation>Warte auf den Start der Aufnahme ...</translation>
    </message>
    <message>
        <source>Sequence recording</source>
        <translation>Sequenzaufnahme</translation>
    </message>
    <message>
        <source>Initializing</source>
        <translation>Initialisierung</translation>
    </message>
    <message>
        <source>Couldn&apos;t initialize OpenCL components. Please check that you have an OpenCL-capable GPU and the newest driver installed.</source>
        <translation>OpenCL konnte nicht eingerichtet werden. Bitte prüfen Sie, ob eine OpenCL-fähige GPU und der neueste Treiber installiert sind.</translation>
    </message>
    <message>
        <source>Couldn&apos;t find OpenCL capable GPU. Please check that you have an OpenCL-capable GPU and the newest driver installed. Only CPU reconstruction will be available.</source>
        <translation>Keine OpenCL-fähige GPU gefunden. Bitte prüfen Sie, ob eine OpenCL-fähige GPU und der neueste Treiber installiert sind. Es steht nur die Rekonstruktion auf der CPU zur Verfügung.</translation>
    </message>
    <message>
        <source>Load mesh</source>
        <translation>Netz laden</translation>
    </message>
    <message>
        <source>Trellovan mesh format (*.tmf)</source>
        <translation>Trellovan-Netzformat (*.tmf)</translation>
    </message>
    <message>
        <source>Loading mesh ...</source>
        <translation>Netz wird geladen ...</translation>
    </message>
    <message>
        <source>Mesh</source>
        <translation>Netz</translation>
    </message>
    <message>
        <source>Could not load mesh</source>
        <translation>Das Netz konnte nicht geladen werden</translation>
    </message>
    <message>
        <source>Nothing was reconstructed.</source>
        <translation>Es wurde nichts rekonstruiert.</translation>
    </message>
    <message>
        <source>Files cannot be opened during a reconstruction.</source>
        <translation>Während einer Rekonstruktion können keine Dateien geöffnet werden.</translation>
    </message>
    <message>
        <source>Cannot continue reconstruction on sequences</source>
        <translation>Bei Sequenzen kann die Rekonstruktion nicht fortgesetzt werden</translation>
    </message>
    <message>
        <source>Initializing sensors ...</source>
        <translation>Sensoren werden eingerichtet ...</translation>
    </message>
    <message>
        <source>Cannot continue reconstruction</source>
        <translation>Die Rekonstruktion kann nicht fortgesetzt werden</translation>
    </message>
    <message>
        <source>Generating mesh ...</source>
        <translation>Netz wird erzeugt ...</translation>
    </message>
    <message>
        <source>Improving mesh color ...</source>
        <translation>Netzfarben werden verbessert ...</translation>
    </message>
    <message>
        <source>Couldn&apos;t allocate memory for internal buffers. Please check that you have enough memory available. Exiting application.</source>
        <translation>Für die internen Puffer konnte kein Speicher reserviert werden. Bitte prüfen Sie, ob genügend Speicher frei ist. Die Anwendung wird beendet.</translation>
    </message>
    <message>
        <source>Sequence (sensor #%1)</source>
        <translation>Sequenz (Sensor %1)</translation>
    </message>
    <message>
        <source>#%1 %2</source>
        <translation>Nr. %1 %2</translation>
    </message>
    <message>
        <source>Load sequence</source>
        <translation>Sequenz laden</translation>
    </message>
    <message>
        <source>Could not load sequence</source>
        <translation>Die Sequenz konnte nicht geladen werden</translation>
    </message>
    <message>
        <source>Trellovan workspace (*.tvw)</source>
        <translation>Trellovan-Arbeitsbereich (*.tvw)</translation>
    </message>
    <message>
        <source>Save Workspace</source>
        <translation>Arbeitsbereich speichern</translation>
    </message>
    <message>
        <source>Open Workspace</source>
        <translation>Arbeitsbereich öffnen</translation>
    </message>
    <message>
        <source>Could not load workspace</source>
        <translation>Der Arbeitsbereich konnte nicht geladen werden</translation>
    </message>
    <message>
        <source> is not a local file.</source>
        <translation> ist keine lokale Datei.</translation>
    </message>
    <message>
        <source>Could not save workspace</source>
        <translation>Der Arbeitsbereich konnte nicht gespeichert werden</translation>
    </message>
    <message>
        <source>&amp;%1 %2</source>
        <translation>&amp;%1 %2</translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>Aufnahme beenden</translation>
    </message>
    <message>
        <source>Specify capture file</source>
        <translation>Aufnahmedatei angeben</translation>
    </message>
    <message>
        <source>Trellovan sequences (*.tvs)</source>
        <translation>Trellovan-Sequenzen (*.tvs)</translation>
    </message>
    <message>
        <source>Select capture folder</source>
        <translation>Aufnahmeordner wählen</translation>
    </message>
    <message>
        <source>Please click &quot;Record now&quot; to start recording the sequence.</source>
        <translation>Klicken Sie auf „Jetzt aufnehmen“, um die Aufnahme der Sequenz zu starten.</translation>
    </message>
    <message>
        <source>Record now</source>
        <translation>Jetzt aufnehmen</translation>
    </message>
    <message>
        <source>Could not create folder</source>
        <translation>Der Ordner konnte nicht angelegt werden</translation>
    </message>
    <message>
        <source>Could not write the sequence</source>
        <translation>Die Sequenz konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Saving frames ...</source>
        <translation>Bilder werden gespeichert ...</translation>
    </message>
    <message>
        <source>Trellovan sequence (*.tvs *.tvms)</source>
        <translation>Trellovan-Sequenz (*.tvs *.tvms)</translation>
    </message>
    <message>
        <source>Loading sequence ...</source>
        <translation>Sequenz wird geladen ...</translation>
    </message>
</context>
<context>
    <name>MaterialiseDialog</name>
    <message>
        <source>3D Print with i.Materialise</source>
        <translation>3D-Druck mit i.Materialise</translation>
    </message>
    <message>
        <source>Press &quot;Upload&quot; to upload your model to the i.Materialise 3D printing service.
You will be redirected to the i.Materialise website where you can specify the
3D print size, material, finish and other properties.</source>
        <translation>Klicken Sie auf „Hochladen“, um Ihr Modell zum 3D-Druckdienst i.Materialise hochzuladen.
Sie werden zur Website von i.Materialise weitergeleitet, wo Sie Größe,
Material, Oberfläche und weitere Eigenschaften des 3D-Drucks festlegen.</translation>
    </message>
    <message>
        <source>Upload (%1 MB)</source>
        <translation>Hochladen (%1 MB)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Upload failed!</source>
        <translation>Hochladen fehlgeschlagen!</translation>
    </message>
    <message>
        <source>The upload has failed. Materialise returned error: &apos;</source>
        <translation>Das Hochladen ist fehlgeschlagen. Materialise meldet den Fehler: &apos;</translation>
    </message>
</context>
<context>
    <name>MaterialiseUploader</name>
    <message>
        <source>No upload address for i.Materialise is set</source>
        <translation>Es ist keine Upload-Adresse für i.Materialise eingestellt</translation>
    </message>
    <message>
        <source>The upload address &quot;%1&quot; is not allowed: only https addresses are used</source>
        <translation>Die Upload-Adresse „%1“ ist nicht zulässig: Es werden nur https-Adressen verwendet</translation>
    </message>
    <message>
        <source>The answer held no usable address</source>
        <translation>Die Antwort enthielt keine verwendbare Adresse</translation>
    </message>
</context>
<context>
    <name>OpenNI2RGBDSensorController</name>
    <message>
        <source>Advanced Options</source>
        <translation>Erweiterte Optionen</translation>
    </message>
    <message>
        <source>Auto Exposure</source>
        <translation>Auto-Belichtung</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>Auto White Balance</source>
        <translation>Auto-Weißabgleich</translation>
    </message>
    <message>
        <source>Reset to defaults</source>
        <translation>Standard wiederherstellen</translation>
    </message>
</context>
<context>
    <name>PCSDKRGBDSensorController</name>
    <message>
        <source>Advanced Options</source>
        <translation>Erweiterte Optionen</translation>
    </message>
    <message>
        <source>Auto Exposure</source>
        <translation>Auto-Belichtung</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>Auto White Balance</source>
        <translation>Auto-Weißabgleich</translation>
    </message>
    <message>
        <source>White Balance</source>
        <translation>Weißabgleich</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Kontrast</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>Helligkeit</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>Verstärkung</translation>
    </message>
    <message>
        <source>Gamma</source>
        <translation>Gamma</translation>
    </message>
    <message>
        <source>Hue</source>
        <translation>Farbton</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Sättigung</translation>
    </message>
    <message>
        <source>Sharpness</source>
        <translation>Schärfe</translation>
    </message>
    <message>
        <source>Reset to defaults</source>
        <translation>Standard wiederherstellen</translation>
    </message>
</context>
<context>
    <name>PlaybackWidget</name>
    <message>
        <source>Playback</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>Vor</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Loop</source>
        <translation>Schleife</translation>
    </message>
</context>
<context>
    <name>PostProcessing</name>
    <message>
        <source>Postprocessing</source>
        <translation>Nachbearbeitung</translation>
    </message>
    <message>
        <source> Rendering</source>
        <translation> Darstellung</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source>Surface</source>
        <translation>Oberfläche</translation>
    </message>
    <message>
        <source>Surface &amp; Wireframe</source>
        <translation>Oberfläche &amp; Gitternetz</translation>
    </message>
    <message>
        <source>Wireframe</source>
        <translation>Gitternetz</translation>
    </message>
    <message>
        <source> Postprocessing</source>
        <translation> Nachbearbeitung</translation>
    </message>
    <message>
        <source> Smooth</source>
        <translation> Glätten</translation>
    </message>
    <message>
        <source> Decimate</source>
        <translation> Ausdünnen</translation>
    </message>
    <message>
        <source> Color</source>
        <translation> Farbe</translation>
    </message>
    <message>
        <source> Clean</source>
        <translation> Bereinigen</translation>
    </message>
    <message>
        <source> Align</source>
        <translation> Ausrichten</translation>
    </message>
    <message>
        <source> Crop</source>
        <translation> Zuschneiden</translation>
    </message>
    <message>
        <source> Socket</source>
        <translation> Sockel</translation>
    </message>
    <message>
        <source> Fill holes</source>
        <translation> Löcher füllen</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Vor</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Original</translation>
    </message>
    <message>
        <source> Export</source>
        <translation> Export</translation>
    </message>
    <message>
        <source>Width</source>
        <translation>Breite</translation>
    </message>
    <message>
        <source>cm</source>
        <translation>cm</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>Höhe</translation>
    </message>
    <message>
        <source>Depth</source>
        <translation>Tiefe</translation>
    </message>
    <message>
        <source>Hollow out inside of model</source>
        <translation>Modell innen aushöhlen</translation>
    </message>
    <message>
        <source>Wall thickness</source>
        <translation>Wanddicke</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Save mesh</source>
        <translation>Netz speichern</translation>
    </message>
    <message>
        <source>3D print with i.Materialise</source>
        <translation>3D-Druck mit i.Materialise</translation>
    </message>
    <message>
        <source>Export to SketchFab</source>
        <translation>Nach SketchFab exportieren</translation>
    </message>
    <message>
        <source>Stanford polygon file format (*.ply)</source>
        <translation>Stanford-Polygondateiformat (*.ply)</translation>
    </message>
    <message>
        <source>Alias Wavefront Object (UV texture)(*.obj)</source>
        <translation>Alias Wavefront Object (UV-Textur)(*.obj)</translation>
    </message>
    <message>
        <source>Alias Wavefront Object (vertex colors)(*.obj)</source>
        <translation>Alias Wavefront Object (Eckpunktfarben)(*.obj)</translation>
    </message>
    <message>
        <source>STL file format (no color)(*.stl)</source>
        <translation>STL-Dateiformat (ohne Farbe)(*.stl)</translation>
    </message>
    <message>
        <source>VRML file format (*.wrl)</source>
        <translation>VRML-Dateiformat (*.wrl)</translation>
    </message>
    <message>
        <source>Trellovan mesh format (*.tmf)</source>
        <translation>Trellovan-Netzformat (*.tmf)</translation>
    </message>
    <message>
        <source>Align</source>
        <translation>Ausrichten</translation>
    </message>
    <message>
        <source>Mesh %1</source>
        <translation>Netz %1</translation>
    </message>
    <message>
        <source>Mesh</source>
        <translation>Netz</translation>
    </message>
    <message>
        <source>Processing mesh ...</source>
        <translation>Netz wird bearbeitet ...</translation>
    </message>
    <message>
        <source>Initializing ...</source>
        <translation>Initialisierung ...</translation>
    </message>
    <message>
        <source>Finalizing mesh ...</source>
        <translation>Netz wird fertiggestellt ...</translation>
    </message>
    <message>
        <source>Fill holes</source>
        <translation>Löcher füllen</translation>
    </message>
    <message>
        <source>The holes could not be filled: no closed surface could be made from this mesh. The mesh is kept as it was.</source>
        <translation>Die Löcher konnten nicht gefüllt werden: Aus diesem Netz ließ sich keine geschlossene Oberfläche erzeugen. Das Netz bleibt, wie es war.</translation>
    </message>
    <message>
        <source>The holes could not be filled: the Poisson solver failed (%1). The mesh is kept as it was.</source>
        <translation>Die Löcher konnten nicht gefüllt werden: Der Poisson-Löser ist gescheitert (%1). Das Netz bleibt, wie es war.</translation>
    </message>
    <message>
        <source>The holes were filled, but the mesh is still open where the scan runs out: it could not be closed there. Hollowing and 3D printing need a closed mesh and will refuse this one. Undo returns to the mesh before.</source>
        <translation>Die Löcher wurden gefüllt, aber das Netz ist dort, wo der Scan endet, noch offen: Es ließ sich dort nicht schließen. Aushöhlen und 3D-Druck brauchen ein geschlossenes Netz und werden dieses ablehnen. „Zurück“ stellt das vorherige Netz wieder her.</translation>
    </message>
    <message>
        <source>Cannot save empty mesh</source>
        <translation>Ein leeres Netz kann nicht gespeichert werden</translation>
    </message>
    <message>
        <source>Cannot hollow out open mesh. Please close the holes first.</source>
        <translation>Ein offenes Netz kann nicht ausgehöhlt werden. Bitte schließen Sie zuerst die Löcher.</translation>
    </message>
    <message>
        <source>Mesh is not closed. If you want to use this mesh for 3D printing you should fill the holes first.</source>
        <translation>Das Netz ist nicht geschlossen. Wenn Sie es für den 3D-Druck verwenden möchten, sollten Sie zuerst die Löcher füllen.</translation>
    </message>
    <message>
        <source>Save anyway</source>
        <translation>Trotzdem speichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Could not save mesh. Not enough memory</source>
        <translation>Das Netz konnte nicht gespeichert werden. Nicht genügend Speicher</translation>
    </message>
    <message>
        <source>Computing texture ...</source>
        <translation>Textur wird berechnet ...</translation>
    </message>
    <message>
        <source>Saving mesh...</source>
        <translation>Netz wird gespeichert...</translation>
    </message>
    <message>
        <source>Saving</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Could not save mesh to %1</source>
        <translation>Das Netz konnte nicht unter %1 gespeichert werden</translation>
    </message>
    <message>
        <source>Could not export mesh. Not enough memory</source>
        <translation>Das Netz konnte nicht exportiert werden. Nicht genügend Speicher</translation>
    </message>
    <message>
        <source>3D Print</source>
        <translation>3D-Druck</translation>
    </message>
    <message>
        <source>Mesh is not closed. To 3D print the model you need to fill the holes first.</source>
        <translation>Das Netz ist nicht geschlossen. Für den 3D-Druck müssen Sie zuerst die Löcher füllen.</translation>
    </message>
    <message>
        <source>Print 3D Model</source>
        <translation>3D-Modell drucken</translation>
    </message>
    <message>
        <source>A textured model is saved with its material (&quot;.mtl&quot;) and its texture (&quot;.png&quot;) beside it. Please choose a name that does not end in &quot;.mtl&quot; or &quot;.png&quot;.</source>
        <translation>Ein texturiertes Modell wird mit seinem Material (&quot;.mtl&quot;) und seiner Textur (&quot;.png&quot;) daneben gespeichert. Bitte wählen Sie einen Namen, der nicht auf &quot;.mtl&quot; oder &quot;.png&quot; endet.</translation>
    </message>
</context>
<context>
    <name>Quendrix::AboutDialog</name>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body style=&quot;font-size:8pt;&quot;&gt;&lt;p&gt;%1 %2&lt;/p&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;Quendrix&lt;/p&gt;&lt;p&gt;&lt;a href=&quot;https://www.quendrix.com/trellovan-dovra&quot;&gt;quendrix.com&lt;/a&gt;&lt;/p&gt;&lt;p&gt;Copyright &amp;copy; Quendrix.&lt;br/&gt;All rights reserved.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body style=&quot;font-size:8pt;&quot;&gt;&lt;p&gt;%1 %2&lt;/p&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;Quendrix&lt;/p&gt;&lt;p&gt;&lt;a href=&quot;https://www.quendrix.com/trellovan-dovra&quot;&gt;quendrix.com&lt;/a&gt;&lt;/p&gt;&lt;p&gt;Copyright &amp;copy; Quendrix.&lt;br/&gt;Alle Rechte vorbehalten.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>Quendrix::DisplayWidget</name>
    <message>
        <source>
There was a critical error during rendering; the application needs to close.</source>
        <translation>
Beim Zeichnen ist ein schwerer Fehler aufgetreten; die Anwendung muss beendet werden.</translation>
    </message>
</context>
<context>
    <name>Quendrix::ImageView2D</name>
    <message>
        <source>Center Intersection</source>
        <translation>Schnittpunkt zentrieren</translation>
    </message>
    <message>
        <source>Show Zoom/Pan</source>
        <translation>Zoom/Verschiebung zeigen</translation>
    </message>
    <message>
        <source>Flip</source>
        <translation>Spiegeln</translation>
    </message>
    <message>
        <source>Use Shader</source>
        <translation>Shader verwenden</translation>
    </message>
    <message>
        <source>Color Blending</source>
        <translation>Farbüberblendung</translation>
    </message>
    <message>
        <source>Original Size</source>
        <translation>Originalgröße</translation>
    </message>
    <message>
        <source>Nearest</source>
        <translation>Nächster Nachbar</translation>
    </message>
    <message>
        <source>Linear</source>
        <translation>Linear</translation>
    </message>
    <message>
        <source>Cubic</source>
        <translation>Kubisch</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Jet</source>
        <translation>Jet</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Border</source>
        <translation>Rahmen</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>Bild</translation>
    </message>
    <message>
        <source>Both</source>
        <translation>Beides</translation>
    </message>
    <message>
        <source>Move Image</source>
        <translation>Bild verschieben</translation>
    </message>
    <message>
        <source>Display Options</source>
        <translation>Anzeigeoptionen</translation>
    </message>
    <message>
        <source>Auto Windowing</source>
        <translation>Automatische Fensterung</translation>
    </message>
    <message>
        <source>Show Histogram</source>
        <translation>Histogramm zeigen</translation>
    </message>
    <message>
        <source>Show Patient Information</source>
        <translation>Patienteninformationen zeigen</translation>
    </message>
    <message>
        <source>Show Orientation</source>
        <translation>Ausrichtung zeigen</translation>
    </message>
    <message>
        <source>Overlays</source>
        <translation>Einblendungen</translation>
    </message>
    <message>
        <source>Interpolation</source>
        <translation>Interpolation</translation>
    </message>
    <message>
        <source>Colormapping</source>
        <translation>Farbzuordnung</translation>
    </message>
    <message>
        <source>Show in 3D</source>
        <translation>In 3D zeigen</translation>
    </message>
</context>
<context>
    <name>Quendrix::InteractiveView</name>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>Vollbild</translation>
    </message>
    <message>
        <source>Link Zoom/Rotation</source>
        <translation>Zoom/Drehung koppeln</translation>
    </message>
</context>
<context>
    <name>Quendrix::MainWindow</name>
    <message>
        <source>Align</source>
        <translation>Ausrichten</translation>
    </message>
</context>
<context>
    <name>Quendrix::UpdateCheckDialog</name>
    <message>
        <source>&lt;html&gt;&lt;body&gt;&lt;p&gt;Trellovan version %1 is now available for download.&lt;br&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;body&gt;&lt;p&gt;Trellovan Version %1 steht jetzt zum Herunterladen bereit.&lt;br&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>Quendrix::VolumeSettings</name>
    <message>
        <source>%1 voxels</source>
        <translation>%1 Voxel</translation>
    </message>
</context>
<context>
    <name>ReconstructionSettingsDialog</name>
    <message>
        <source>Reconstruction Settings</source>
        <translation>Rekonstruktionseinstellungen</translation>
    </message>
    <message>
        <source>Preprocessing</source>
        <translation>Vorverarbeitung</translation>
    </message>
    <message>
        <source>fx</source>
        <translation>fx</translation>
    </message>
    <message>
        <source>fy</source>
        <translation>fy</translation>
    </message>
    <message>
        <source>ux</source>
        <translation>ux</translation>
    </message>
    <message>
        <source>uy</source>
        <translation>uy</translation>
    </message>
    <message>
        <source>Bilateral filter size</source>
        <translation>Größe des Bilateralfilters</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volumen</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>Auflösung</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Abstand</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>X-Position</source>
        <translation>X-Position</translation>
    </message>
    <message>
        <source>Y-Position</source>
        <translation>Y-Position</translation>
    </message>
    <message>
        <source>Color Volume</source>
        <translation>Farbvolumen</translation>
    </message>
    <message>
        <source>Volume integration</source>
        <translation>Volumenintegration</translation>
    </message>
    <message>
        <source>Max weight</source>
        <translation>Max. Gewicht</translation>
    </message>
    <message>
        <source>Min truncation</source>
        <translation>Min. Abschneidung</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Max truncation</source>
        <translation>Max. Abschneidung</translation>
    </message>
    <message>
        <source>Truncation factor</source>
        <translation>Abschneidefaktor</translation>
    </message>
    <message>
        <source>Movement-based update</source>
        <translation>Bewegungsabhängige Aktualisierung</translation>
    </message>
    <message>
        <source>ICP</source>
        <translation>ICP</translation>
    </message>
    <message>
        <source>Levels</source>
        <translation>Stufen</translation>
    </message>
    <message>
        <source>Max iter level 1</source>
        <translation>Max. Iter. Stufe 1</translation>
    </message>
    <message>
        <source>Max iter level 2</source>
        <translation>Max. Iter. Stufe 2</translation>
    </message>
    <message>
        <source>Max iter level 3</source>
        <translation>Max. Iter. Stufe 3</translation>
    </message>
    <message>
        <source>Min matches</source>
        <translation>Min. Zuordnungen</translation>
    </message>
    <message>
        <source>Distance threshold</source>
        <translation>Abstandsschwelle</translation>
    </message>
    <message>
        <source>Angle threshold</source>
        <translation>Winkelschwelle</translation>
    </message>
    <message>
        <source>deg</source>
        <translation>Grad</translation>
    </message>
    <message>
        <source>Update threshold</source>
        <translation>Aktualisierungsschwelle</translation>
    </message>
    <message>
        <source>SVD threshold</source>
        <translation>SVD-Schwelle</translation>
    </message>
    <message>
        <source>1.5</source>
        <translation>1.5</translation>
    </message>
    <message>
        <source>Use curvature</source>
        <translation>Krümmung verwenden</translation>
    </message>
    <message>
        <source>Curvature threshold</source>
        <translation>Krümmungsschwelle</translation>
    </message>
    <message>
        <source>Point threshold</source>
        <translation>Punktschwelle</translation>
    </message>
    <message>
        <source>Rotation threshold</source>
        <translation>Rotationsschwelle</translation>
    </message>
    <message>
        <source>Translation threshold</source>
        <translation>Verschiebungsschwelle</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>Texturierung</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Überspringen</translation>
    </message>
    <message>
        <source>Erosion radius</source>
        <translation>Erosionsradius</translation>
    </message>
    <message>
        <source>pixels</source>
        <translation>Pixel</translation>
    </message>
    <message>
        <source>Depth match threshold</source>
        <translation>Tiefenabgleichsschwelle</translation>
    </message>
    <message>
        <source>Skip similar frames</source>
        <translation>Ähnliche Bilder überspringen</translation>
    </message>
    <message>
        <source>Load</source>
        <translation>Laden</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Sensor %1</source>
        <translation>Sensor %1</translation>
    </message>
    <message>
        <source>Open configuration file</source>
        <translation>Konfigurationsdatei öffnen</translation>
    </message>
    <message>
        <source>Configuration files</source>
        <translation>Konfigurationsdateien</translation>
    </message>
    <message>
        <source>Save configuration file</source>
        <translation>Konfigurationsdatei speichern</translation>
    </message>
</context>
<context>
    <name>SensorSelectionDialog</name>
    <message>
        <source>Select Sensors</source>
        <translation>Sensoren wählen</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>User interface language</source>
        <translation>Sprache der Bedienoberfläche</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinesisch</translation>
    </message>
    <message>
        <source>Temporary data location
(&gt; 5 GB free)</source>
        <translation>Ort für temporäre Daten
(&gt; 5 GB frei)</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Enable Beep</source>
        <translation>Signalton aktivieren</translation>
    </message>
    <message>
        <source>Open log file</source>
        <translation>Protokolldatei öffnen</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>In-memory recording</source>
        <translation>Aufnahme im Arbeitsspeicher</translation>
    </message>
    <message>
        <source>Determine memory size automatically</source>
        <translation>Speichergröße automatisch bestimmen</translation>
    </message>
    <message>
        <source>Maximum memory size</source>
        <translation>Maximale Speichergröße</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>Use timestamps</source>
        <translation>Zeitstempel verwenden</translation>
    </message>
    <message>
        <source>GPU</source>
        <translation>GPU</translation>
    </message>
    <message>
        <source>Select folder</source>
        <translation>Ordner wählen</translation>
    </message>
</context>
<context>
    <name>SketchFabDialog</name>
    <message>
        <source>Export to SketchFab</source>
        <translation>Nach SketchFab exportieren</translation>
    </message>
    <message>
        <source>Your SketchFab API Key:</source>
        <translation>Ihr SketchFab-API-Schlüssel:</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>Title:</source>
        <translation>Titel:</translation>
    </message>
    <message>
        <source>My scan</source>
        <translation>Mein Scan</translation>
    </message>
    <message>
        <source>Description (optional):</source>
        <translation>Beschreibung (optional):</translation>
    </message>
    <message>
        <source>Enter a short description</source>
        <translation>Geben Sie eine kurze Beschreibung ein</translation>
    </message>
    <message>
        <source>Tags (optional):</source>
        <translation>Schlagwörter (optional):</translation>
    </message>
    <message>
        <source>Reconstruction Object Trellovan (seperated by spaces)</source>
        <translation>Rekonstruktion Objekt Trellovan (durch Leerzeichen getrennt)</translation>
    </message>
    <message>
        <source>Requires SketchFab Pro:</source>
        <translation>Erfordert SketchFab Pro:</translation>
    </message>
    <message>
        <source>Private (optional):</source>
        <translation>Privat (optional):</translation>
    </message>
    <message>
        <source>Password (optional):</source>
        <translation>Passwort (optional):</translation>
    </message>
    <message>
        <source>Requires SketchFab Pro</source>
        <translation>Erfordert SketchFab Pro</translation>
    </message>
    <message>
        <source>Upload (%1 MB)</source>
        <translation>Hochladen (%1 MB)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Enter API key and a title</source>
        <translation>API-Schlüssel und Titel eingeben</translation>
    </message>
    <message>
        <source>Please enter a valid API key and a title first</source>
        <translation>Bitte geben Sie zuerst einen gültigen API-Schlüssel und einen Titel ein</translation>
    </message>
    <message>
        <source>Upload failed!</source>
        <translation>Hochladen fehlgeschlagen!</translation>
    </message>
    <message>
        <source>The upload has failed. SketchFab returned error: &apos;</source>
        <translation>Das Hochladen ist fehlgeschlagen. SketchFab meldet den Fehler: &apos;</translation>
    </message>
    <message>
        <source>Goto &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#00a1d4;&quot;&gt;%1&lt;/span&gt;&lt;/a&gt; and log in to your account. After clicking on dashboard in the top navigation, you can find your private API key on the right hand side</source>
        <translation>Gehen Sie zu &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#00a1d4;&quot;&gt;%1&lt;/span&gt;&lt;/a&gt; und melden Sie sich bei Ihrem Konto an. Nach einem Klick auf „Dashboard“ in der oberen Navigation finden Sie Ihren privaten API-Schlüssel auf der rechten Seite</translation>
    </message>
</context>
<context>
    <name>SketchFabUploader</name>
    <message>
        <source>The upload address &quot;%1&quot; is not allowed: only https addresses are used</source>
        <translation>Die Upload-Adresse „%1“ ist nicht zulässig: Es werden nur https-Adressen verwendet</translation>
    </message>
    <message>
        <source>Forbidden. Check if your API Key is correct</source>
        <translation>Zugriff verweigert. Prüfen Sie, ob Ihr API-Schlüssel stimmt</translation>
    </message>
</context>
<context>
    <name>SmoothMeshWidget</name>
    <message>
        <source>Smooth Mesh</source>
        <translation>Netz glätten</translation>
    </message>
    <message>
        <source>Iterations</source>
        <translation>Durchläufe</translation>
    </message>
    <message>
        <source>Smooth</source>
        <translation>Glätten</translation>
    </message>
</context>
<context>
    <name>SocketWidget</name>
    <message>
        <source>Add socket</source>
        <translation>Sockel hinzufügen</translation>
    </message>
    <message>
        <source>Diameter</source>
        <translation>Durchmesser</translation>
    </message>
    <message>
        <source>cm</source>
        <translation>cm</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>Höhe</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source>Choose ...</source>
        <translation>Wählen ...</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
</context>
<context>
    <name>UpdateCheckDialog</name>
    <message>
        <source>Update available</source>
        <translation>Aktualisierung verfügbar</translation>
    </message>
    <message>
        <source>Don&apos;t remind me again</source>
        <translation>Nicht mehr erinnern</translation>
    </message>
    <message>
        <source>Go to webpage</source>
        <translation>Zur Website</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
</context>
<context>
    <name>VolumeSettings</name>
    <message>
        <source>VolumeSettings</source>
        <translation>Volumeneinstellungen</translation>
    </message>
    <message>
        <source> Volume Type</source>
        <translation> Volumentyp</translation>
    </message>
    <message>
        <source>Shape only</source>
        <translation>Nur Form</translation>
    </message>
    <message>
        <source>pushButtonVolTypeShape</source>
        <translation>pushButtonVolTypeShape</translation>
    </message>
    <message>
        <source>Shape &amp; Color</source>
        <translation>Form &amp; Farbe</translation>
    </message>
    <message>
        <source>pushButtonVolTypeColor</source>
        <translation>pushButtonVolTypeColor</translation>
    </message>
    <message>
        <source>No color</source>
        <translation>Ohne Farbe</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source> Volume Size</source>
        <translation> Volumengröße</translation>
    </message>
    <message>
        <source>Small volume size (1m)</source>
        <translation>Kleines Volumen (1 m)</translation>
    </message>
    <message>
        <source>Default volume size (2m)</source>
        <translation>Standardvolumen (2 m)</translation>
    </message>
    <message>
        <source>Large volume size (4m)</source>
        <translation>Großes Volumen (4 m)</translation>
    </message>
    <message>
        <source>Head scan</source>
        <translation>Kopfscan</translation>
    </message>
    <message>
        <source>Head</source>
        <translation>Kopf</translation>
    </message>
    <message>
        <source>Full body scan</source>
        <translation>Ganzkörperscan</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>Figur</translation>
    </message>
    <message>
        <source>Custom volume size</source>
        <translation>Eigene Volumengröße</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Frei</translation>
    </message>
    <message>
        <source>Width</source>
        <translation>Breite</translation>
    </message>
    <message>
        <source> cm</source>
        <translation> cm</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>Höhe</translation>
    </message>
    <message>
        <source>Depth</source>
        <translation>Tiefe</translation>
    </message>
    <message>
        <source> Volume Resolution</source>
        <translation> Volumenauflösung</translation>
    </message>
    <message>
        <source>High resolution</source>
        <translation>Hohe Auflösung</translation>
    </message>
    <message>
        <source>Default resolution</source>
        <translation>Standardauflösung</translation>
    </message>
    <message>
        <source>Low resolution</source>
        <translation>Niedrige Auflösung</translation>
    </message>
    <message>
        <source>Custom resolution</source>
        <translation>Eigene Auflösung</translation>
    </message>
    <message>
        <source>256 voxels</source>
        <translation>256 Voxel</translation>
    </message>
    <message>
        <source>Voxel resolution</source>
        <translation>Voxelauflösung</translation>
    </message>
    <message>
        <source>1.0 mm</source>
        <translation>1.0 mm</translation>
    </message>
    <message>
        <source> Volume Position</source>
        <translation> Volumenposition</translation>
    </message>
    <message>
        <source>Horizontal position</source>
        <translation>Horizontale Position</translation>
    </message>
    <message>
        <source>Vertical position</source>
        <translation>Vertikale Position</translation>
    </message>
    <message>
        <source>Depth position</source>
        <translation>Tiefenposition</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>Verschieben</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>Drehen</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
</context>
</TS>
