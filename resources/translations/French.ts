<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Trellovan</source>
        <translation>À propos de Trellovan</translation>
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
        <translation>Formulaire</translation>
    </message>
    <message>
        <source>Minimum surface area</source>
        <translation>Surface minimale</translation>
    </message>
    <message>
        <source>100 mm²</source>
        <translation>100 mm²</translation>
    </message>
    <message>
        <source>Maximum surface area</source>
        <translation>Surface maximale</translation>
    </message>
    <message>
        <source>Select largest component</source>
        <translation>Plus grande partie</translation>
    </message>
    <message>
        <source>Clean</source>
        <translation>Nettoyer</translation>
    </message>
</context>
<context>
    <name>ColorMeshWidget</name>
    <message>
        <source>Form</source>
        <translation>Formulaire</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>Luminosité</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Contraste</translation>
    </message>
    <message>
        <source>Gamma</source>
        <translation>Gamma</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Appliquer</translation>
    </message>
</context>
<context>
    <name>CountDownDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialogue</translation>
    </message>
    <message>
        <source>Waiting for reconstruction start ...</source>
        <translation>En attente du début de la reconstruction ...</translation>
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
        <translation>Formulaire</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>Déplacer</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>Tourner</translation>
    </message>
    <message>
        <source>Scale</source>
        <translation>Échelle</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>Rogner</translation>
    </message>
</context>
<context>
    <name>DecimateMeshWidget</name>
    <message>
        <source>Decimate Mesh</source>
        <translation>Décimer le maillage</translation>
    </message>
    <message>
        <source>Max. edge length</source>
        <translation>Arête max.</translation>
    </message>
    <message>
        <source> mm</source>
        <translation> mm</translation>
    </message>
    <message>
        <source>Preserve colors</source>
        <translation>Garder les couleurs</translation>
    </message>
    <message>
        <source>Decimate</source>
        <translation>Décimer</translation>
    </message>
</context>
<context>
    <name>FileDialog</name>
    <message>
        <source>%1 already exists.
Do you want to replace it?</source>
        <translation>%1 existe déjà.
Voulez-vous le remplacer ?</translation>
    </message>
    <message>
        <source>These files already exist:
%1
Do you want to replace them?</source>
        <translation>Ces fichiers existent déjà :
%1
Voulez-vous les remplacer ?</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>The user guide %1 is missing.</source>
        <translation>Le guide de l&apos;utilisateur %1 est introuvable.</translation>
    </message>
    <message>
        <source>The user guide %1 could not be opened.</source>
        <translation>Le guide de l&apos;utilisateur %1 n&apos;a pas pu être ouvert.</translation>
    </message>
    <message>
        <source>Trellovan</source>
        <translation>Trellovan</translation>
    </message>
    <message>
        <source> Sensor</source>
        <translation> Capteur</translation>
    </message>
    <message>
        <source>Select sensors</source>
        <translation>Choisir les capteurs</translation>
    </message>
    <message>
        <source>Sensor</source>
        <translation>Capteur</translation>
    </message>
    <message>
        <source>Depth format</source>
        <translation>Format profondeur</translation>
    </message>
    <message>
        <source>Color format</source>
        <translation>Format couleur</translation>
    </message>
    <message>
        <source>Orientation</source>
        <translation>Orientation</translation>
    </message>
    <message>
        <source>Horizontal</source>
        <translation>Horizontale</translation>
    </message>
    <message>
        <source>Horizontal flipped</source>
        <translation>Horizontale inversée</translation>
    </message>
    <message>
        <source>Vertical</source>
        <translation>Verticale</translation>
    </message>
    <message>
        <source>Vertical flipped</source>
        <translation>Verticale inversée</translation>
    </message>
    <message>
        <source>Depth Cutoff</source>
        <translation>Limite prof.</translation>
    </message>
    <message>
        <source> cm</source>
        <translation> cm</translation>
    </message>
    <message>
        <source> Multi-Sensor Calibration</source>
        <translation> Calibrage multi-capteurs</translation>
    </message>
    <message>
        <source>Use legacy calibration</source>
        <translation>Ancien calibrage</translation>
    </message>
    <message>
        <source>Marker Id</source>
        <translation>ID du marqueur</translation>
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
        <translation>Côté du marqueur</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Perso.</translation>
    </message>
    <message>
        <source>Load ...</source>
        <translation>Charger ...</translation>
    </message>
    <message>
        <source>Size of cells in mm:</source>
        <translation>Taille des cases (mm) :</translation>
    </message>
    <message>
        <source>Horizontal cells:</source>
        <translation>Cases horizontales :</translation>
    </message>
    <message>
        <source>Vertical cells:</source>
        <translation>Cases verticales :</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>Calibrer</translation>
    </message>
    <message>
        <source>Calibrate seq.</source>
        <translation>Calibrer séq.</translation>
    </message>
    <message>
        <source>Refine</source>
        <translation>Affiner</translation>
    </message>
    <message>
        <source>Save ...</source>
        <translation>Enregistrer ...</translation>
    </message>
    <message>
        <source>One-Shot</source>
        <translation>Une prise</translation>
    </message>
    <message>
        <source>Sequential</source>
        <translation>Séquentiel</translation>
    </message>
    <message>
        <source>Timer</source>
        <translation>Minuterie</translation>
    </message>
    <message>
        <source>Start delay</source>
        <translation>Délai de départ</translation>
    </message>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Durée</translation>
    </message>
    <message>
        <source>pushButtonStartReconstruction</source>
        <translation>pushButtonStartReconstruction</translation>
    </message>
    <message>
        <source>Start reconstruction</source>
        <translation>Lancer la reconstruction</translation>
    </message>
    <message>
        <source>pushButtonRecord</source>
        <translation>pushButtonRecord</translation>
    </message>
    <message>
        <source>Record sequence</source>
        <translation>Enregistrer une séquence</translation>
    </message>
    <message>
        <source>Reconstruction</source>
        <translation>Reconstruction</translation>
    </message>
    <message>
        <source>Video FPS</source>
        <translation>IPS vidéo</translation>
    </message>
    <message>
        <source>30 fps</source>
        <translation>30 fps</translation>
    </message>
    <message>
        <source>Dropped Frames</source>
        <translation>Images perdues</translation>
    </message>
    <message>
        <source>Rec FPS</source>
        <translation>IPS enreg.</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>État</translation>
    </message>
    <message>
        <source>Show color</source>
        <translation>Afficher la couleur</translation>
    </message>
    <message>
        <source>Cancel reconstruction</source>
        <translation>Annuler la reconstruction</translation>
    </message>
    <message>
        <source>pushButtonFinishReconstruction</source>
        <translation>pushButtonFinishReconstruction</translation>
    </message>
    <message>
        <source>Finish reconstruction</source>
        <translation>Terminer la reconstruction</translation>
    </message>
    <message>
        <source>Turntable Optimization</source>
        <translation>Optimisation plateau</translation>
    </message>
    <message>
        <source>Optimize graph</source>
        <translation>Optimiser le graphe</translation>
    </message>
    <message>
        <source>Continue reconstruction</source>
        <translation>Reprendre la reconstruction</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Terminé</translation>
    </message>
    <message>
        <source>textEditLog</source>
        <translation>textEditLog</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Fichier</translation>
    </message>
    <message>
        <source>Recent Files</source>
        <translation>Fichiers récents</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Open Workspace ...</source>
        <translation>Ouvrir l&apos;espace de travail ...</translation>
    </message>
    <message>
        <source>Save Workspace ...</source>
        <translation>Enregistrer l&apos;espace de travail ...</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Open Sensors ...</source>
        <translation>Ouvrir les capteurs ...</translation>
    </message>
    <message>
        <source>Open Sequence ...</source>
        <translation>Ouvrir une séquence ...</translation>
    </message>
    <message>
        <source>Clear recent file list</source>
        <translation>Vider la liste des fichiers récents</translation>
    </message>
    <message>
        <source>View Help</source>
        <translation>Afficher l&apos;aide</translation>
    </message>
    <message>
        <source>Open Mesh ...</source>
        <translation>Ouvrir un maillage ...</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>Calibrage</translation>
    </message>
    <message>
        <source>Sequential Calibration</source>
        <translation>Calibrage séquentiel</translation>
    </message>
    <message>
        <source>Did not receive data from sensor. Aborting calibration.</source>
        <translation>Aucune donnée reçue du capteur. Le calibrage est interrompu.</translation>
    </message>
    <message>
        <source>Calibration was aborted.</source>
        <translation>Le calibrage a été interrompu.</translation>
    </message>
    <message>
        <source>Marker was very small in image. Calibration succeeded but may be inaccurate. Try to move closer to sensor or print bigger marker.</source>
        <translation>Le marqueur était très petit dans l&apos;image. Le calibrage a réussi mais peut être imprécis. Rapprochez-vous du capteur ou imprimez un marqueur plus grand.</translation>
    </message>
    <message>
        <source>Calibration succeeded.</source>
        <translation>Le calibrage a réussi.</translation>
    </message>
    <message>
        <source>No marker configuration loaded</source>
        <translation>Aucune configuration de marqueurs chargée</translation>
    </message>
    <message>
        <source>No sensor calibration</source>
        <translation>Aucun calibrage de capteur</translation>
    </message>
    <message>
        <source>Show the calibration marker to sensors %1 and %2, then press OK</source>
        <translation>Montrez le marqueur de calibrage aux capteurs %1 et %2, puis appuyez sur OK</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <source>Could not start reconstruction. Please ensure that your GPU meets the minimum requirements and has enough memory available for the selected volume resolution.</source>
        <translation>Impossible de lancer la reconstruction. Vérifiez que votre GPU remplit la configuration minimale et dispose d&apos;assez de mémoire pour la résolution de volume choisie.</translation>
    </message>
    <message>
        <source>Load marker configuration</source>
        <translation>Charger une configuration de marqueurs</translation>
    </message>
    <message>
        <source>Marker configuration file (*.xml)</source>
        <translation>Fichier de configuration de marqueurs (*.xml)</translation>
    </message>
    <message>
        <source>Not a valid marker configuration file</source>
        <translation>Ce n&apos;est pas un fichier de configuration de marqueurs valide</translation>
    </message>
    <message>
        <source>Load calibration</source>
        <translation>Charger un calibrage</translation>
    </message>
    <message>
        <source>Trellovan calibration file (*.tcf)</source>
        <translation>Fichier de calibrage Trellovan (*.tcf)</translation>
    </message>
    <message>
        <source>Save calibration</source>
        <translation>Enregistrer le calibrage</translation>
    </message>
    <message>
        <source>Couldn&apos;t initialize user interface components. Exiting application.</source>
        <translation>Impossible d&apos;initialiser l&apos;interface utilisateur. L&apos;application va se fermer.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Waiting for reconstruction start ...</source>
        <translation>En attente du début de la reconstruction ...</translation>
    </message>
    <message>
        <source>Waiting for recording start ...</source>
        <translation>En attente du début de l&apos;enregistrement ...</translation>
    </message>
    <message>
        <source>Sequence recording</source>
        <translation>Enregistrement de séquence</translation>
    </message>
    <message>
        <source>Initializing</source>
        <translation>Initialisation</translation>
    </message>
    <message>
        <source>Couldn&apos;t initialize OpenCL components. Please check that you have an OpenCL-capable GPU and the newest driver installed.</source>
        <translation>Impossible d&apos;initialiser OpenCL. Vérifiez que vous disposez d&apos;un GPU compatible OpenCL et du pilote le plus récent.</translation>
    </message>
    <message>
        <source>Couldn&apos;t find OpenCL capable GPU. Please check that you have an OpenCL-capable GPU and the newest driver installed. Only CPU reconstruction will be available.</source>
        <translation>Aucun GPU compatible OpenCL trouvé. Vérifiez que vous disposez d&apos;un GPU compatible OpenCL et du pilote le plus récent. Seule la reconstruction sur le processeur sera disponible.</translation>
    </message>
    <message>
        <source>Load mesh</source>
        <translation>Charger un maillage</translation>
    </message>
    <message>
        <source>Trellovan mesh format (*.tmf)</source>
        <translation>Format de maillage Trellovan (*.tmf)</translation>
    </message>
    <message>
        <source>Loading mesh ...</source>
        <translation>Chargement du maillage ...</translation>
    </message>
    <message>
        <source>Mesh</source>
        <translation>Maillage</translation>
    </message>
    <message>
        <source>Could not load mesh</source>
        <translation>Impossible de charger le maillage</translation>
    </message>
    <message>
        <source>Nothing was reconstructed.</source>
        <translation>Rien n&apos;a été reconstruit.</translation>
    </message>
    <message>
        <source>Files cannot be opened during a reconstruction.</source>
        <translation>Impossible d&apos;ouvrir des fichiers pendant une reconstruction.</translation>
    </message>
    <message>
        <source>Cannot continue reconstruction on sequences</source>
        <translation>Impossible de reprendre la reconstruction sur des séquences</translation>
    </message>
    <message>
        <source>Initializing sensors ...</source>
        <translation>Initialisation des capteurs ...</translation>
    </message>
    <message>
        <source>Cannot continue reconstruction</source>
        <translation>Impossible de reprendre la reconstruction</translation>
    </message>
    <message>
        <source>Generating mesh ...</source>
        <translation>Génération du maillage ...</translation>
    </message>
    <message>
        <source>Improving mesh color ...</source>
        <translation>Amélioration des couleurs du maillage ...</translation>
    </message>
    <message>
        <source>Couldn&apos;t allocate memory for internal buffers. Please check that you have enough memory available. Exiting application.</source>
        <translation>Impossible d&apos;allouer la mémoire des tampons internes. Vérifiez que vous disposez d&apos;assez de mémoire. L&apos;application va se fermer.</translation>
    </message>
    <message>
        <source>Sequence (sensor #%1)</source>
        <translation>Séquence (capteur n° %1)</translation>
    </message>
    <message>
        <source>#%1 %2</source>
        <translation>N° %1 %2</translation>
    </message>
    <message>
        <source>Load sequence</source>
        <translation>Charger une séquence</translation>
    </message>
    <message>
        <source>Could not load sequence</source>
        <translation>Impossible de charger la séquence</translation>
    </message>
    <message>
        <source>Trellovan workspace (*.tvw)</source>
        <translation>Espace de travail Trellovan (*.tvw)</translation>
    </message>
    <message>
        <source>Save Workspace</source>
        <translation>Enregistrer l&apos;espace de travail</translation>
    </message>
    <message>
        <source>Open Workspace</source>
        <translation>Ouvrir l&apos;espace de travail</translation>
    </message>
    <message>
        <source>Could not load workspace</source>
        <translation>Impossible de charger l&apos;espace de travail</translation>
    </message>
    <message>
        <source> is not a local file.</source>
        <translation> n&apos;est pas un fichier local.</translation>
    </message>
    <message>
        <source>Could not save workspace</source>
        <translation>Impossible d&apos;enregistrer l&apos;espace de travail</translation>
    </message>
    <message>
        <source>&amp;%1 %2</source>
        <translation>&amp;%1 %2</translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>Arrêter l&apos;enregistrement</translation>
    </message>
    <message>
        <source>Specify capture file</source>
        <translation>Choisir le fichier d&apos;enregistrement</translation>
    </message>
    <message>
        <source>Trellovan sequences (*.tvs)</source>
        <translation>Séquences Trellovan (*.tvs)</translation>
    </message>
    <message>
        <source>Select capture folder</source>
        <translation>Choisir le dossier d&apos;enregistrement</translation>
    </message>
    <message>
        <source>Please click &quot;Record now&quot; to start recording the sequence.</source>
        <translation>Cliquez sur « Enregistrer maintenant » pour commencer l&apos;enregistrement de la séquence.</translation>
    </message>
    <message>
        <source>Record now</source>
        <translation>Enregistrer maintenant</translation>
    </message>
    <message>
        <source>Could not create folder</source>
        <translation>Impossible de créer le dossier</translation>
    </message>
    <message>
        <source>Could not write the sequence</source>
        <translation>Impossible d&apos;écrire la séquence</translation>
    </message>
    <message>
        <source>Saving frames ...</source>
        <translation>Enregistrement des images ...</translation>
    </message>
    <message>
        <source>Trellovan sequence (*.tvs *.tvms)</source>
        <translation>Séquence Trellovan (*.tvs *.tvms)</translation>
    </message>
    <message>
        <source>Loading sequence ...</source>
        <translation>Chargement de la séquence ...</translation>
    </message>
</context>
<context>
    <name>MaterialiseDialog</name>
    <message>
        <source>3D Print with i.Materialise</source>
        <translation>Impression 3D avec i.Materialise</translation>
    </message>
    <message>
        <source>Press &quot;Upload&quot; to upload your model to the i.Materialise 3D printing service.
You will be redirected to the i.Materialise website where you can specify the
3D print size, material, finish and other properties.</source>
        <translation>Cliquez sur « Envoyer » pour envoyer votre modèle au service d&apos;impression 3D i.Materialise.
Vous serez redirigé vers le site d&apos;i.Materialise, où vous choisirez la taille,
le matériau, la finition et les autres propriétés de l&apos;impression 3D.</translation>
    </message>
    <message>
        <source>Upload (%1 MB)</source>
        <translation>Envoyer (%1 Mo)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Interrompre</translation>
    </message>
    <message>
        <source>Upload failed!</source>
        <translation>Échec de l&apos;envoi !</translation>
    </message>
    <message>
        <source>The upload has failed. Materialise returned error: &apos;</source>
        <translation>L&apos;envoi a échoué. Materialise a renvoyé l&apos;erreur : &apos;</translation>
    </message>
</context>
<context>
    <name>MaterialiseUploader</name>
    <message>
        <source>No upload address for i.Materialise is set</source>
        <translation>Aucune adresse d&apos;envoi n&apos;est définie pour i.Materialise</translation>
    </message>
    <message>
        <source>The upload address &quot;%1&quot; is not allowed: only https addresses are used</source>
        <translation>L&apos;adresse d&apos;envoi « %1 » n&apos;est pas autorisée : seules les adresses https sont utilisées</translation>
    </message>
    <message>
        <source>The answer held no usable address</source>
        <translation>La réponse ne contenait aucune adresse utilisable</translation>
    </message>
</context>
<context>
    <name>OpenNI2RGBDSensorController</name>
    <message>
        <source>Advanced Options</source>
        <translation>Options avancées</translation>
    </message>
    <message>
        <source>Auto Exposure</source>
        <translation>Exposition auto</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposition</translation>
    </message>
    <message>
        <source>Auto White Balance</source>
        <translation>Balance des blancs auto</translation>
    </message>
    <message>
        <source>Reset to defaults</source>
        <translation>Valeurs par défaut</translation>
    </message>
</context>
<context>
    <name>PCSDKRGBDSensorController</name>
    <message>
        <source>Advanced Options</source>
        <translation>Options avancées</translation>
    </message>
    <message>
        <source>Auto Exposure</source>
        <translation>Exposition auto</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposition</translation>
    </message>
    <message>
        <source>Auto White Balance</source>
        <translation>Balance des blancs auto</translation>
    </message>
    <message>
        <source>White Balance</source>
        <translation>Balance des blancs</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Contraste</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>Luminosité</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>Gain</translation>
    </message>
    <message>
        <source>Gamma</source>
        <translation>Gamma</translation>
    </message>
    <message>
        <source>Hue</source>
        <translation>Teinte</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Saturation</translation>
    </message>
    <message>
        <source>Sharpness</source>
        <translation>Netteté</translation>
    </message>
    <message>
        <source>Reset to defaults</source>
        <translation>Valeurs par défaut</translation>
    </message>
</context>
<context>
    <name>PlaybackWidget</name>
    <message>
        <source>Playback</source>
        <translation>Lecture</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>Pas</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Loop</source>
        <translation>Boucle</translation>
    </message>
</context>
<context>
    <name>PostProcessing</name>
    <message>
        <source>Postprocessing</source>
        <translation>Post-traitement</translation>
    </message>
    <message>
        <source> Rendering</source>
        <translation> Rendu</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Couleur</translation>
    </message>
    <message>
        <source>Surface</source>
        <translation>Surface</translation>
    </message>
    <message>
        <source>Surface &amp; Wireframe</source>
        <translation>Surface &amp; fil de fer</translation>
    </message>
    <message>
        <source>Wireframe</source>
        <translation>Fil de fer</translation>
    </message>
    <message>
        <source> Postprocessing</source>
        <translation> Post-traitement</translation>
    </message>
    <message>
        <source> Smooth</source>
        <translation> Lisser</translation>
    </message>
    <message>
        <source> Decimate</source>
        <translation> Décimer</translation>
    </message>
    <message>
        <source> Color</source>
        <translation> Couleur</translation>
    </message>
    <message>
        <source> Clean</source>
        <translation> Nettoyer</translation>
    </message>
    <message>
        <source> Align</source>
        <translation> Aligner</translation>
    </message>
    <message>
        <source> Crop</source>
        <translation> Rogner</translation>
    </message>
    <message>
        <source> Socket</source>
        <translation> Socle</translation>
    </message>
    <message>
        <source> Fill holes</source>
        <translation> Boucher les trous</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Rétablir</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Réinit.</translation>
    </message>
    <message>
        <source> Export</source>
        <translation> Export</translation>
    </message>
    <message>
        <source>Width</source>
        <translation>Largeur</translation>
    </message>
    <message>
        <source>cm</source>
        <translation>cm</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>Hauteur</translation>
    </message>
    <message>
        <source>Depth</source>
        <translation>Profondeur</translation>
    </message>
    <message>
        <source>Hollow out inside of model</source>
        <translation>Évider l&apos;intérieur</translation>
    </message>
    <message>
        <source>Wall thickness</source>
        <translation>Épaisseur</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Save mesh</source>
        <translation>Enregistrer le maillage</translation>
    </message>
    <message>
        <source>3D print with i.Materialise</source>
        <translation>Impression 3D i.Materialise</translation>
    </message>
    <message>
        <source>Export to SketchFab</source>
        <translation>Exporter vers SketchFab</translation>
    </message>
    <message>
        <source>Stanford polygon file format (*.ply)</source>
        <translation>Format de fichier polygone Stanford (*.ply)</translation>
    </message>
    <message>
        <source>Alias Wavefront Object (UV texture)(*.obj)</source>
        <translation>Alias Wavefront Object (texture UV)(*.obj)</translation>
    </message>
    <message>
        <source>Alias Wavefront Object (vertex colors)(*.obj)</source>
        <translation>Alias Wavefront Object (couleurs des sommets)(*.obj)</translation>
    </message>
    <message>
        <source>STL file format (no color)(*.stl)</source>
        <translation>Format de fichier STL (sans couleur)(*.stl)</translation>
    </message>
    <message>
        <source>VRML file format (*.wrl)</source>
        <translation>Format de fichier VRML (*.wrl)</translation>
    </message>
    <message>
        <source>Trellovan mesh format (*.tmf)</source>
        <translation>Format de maillage Trellovan (*.tmf)</translation>
    </message>
    <message>
        <source>Align</source>
        <translation>Aligner</translation>
    </message>
    <message>
        <source>Mesh %1</source>
        <translation>Maillage %1</translation>
    </message>
    <message>
        <source>Mesh</source>
        <translation>Maillage</translation>
    </message>
    <message>
        <source>Processing mesh ...</source>
        <translation>Traitement du maillage ...</translation>
    </message>
    <message>
        <source>Initializing ...</source>
        <translation>Initialisation ...</translation>
    </message>
    <message>
        <source>Finalizing mesh ...</source>
        <translation>Finalisation du maillage ...</translation>
    </message>
    <message>
        <source>Fill holes</source>
        <translation>Boucher les trous</translation>
    </message>
    <message>
        <source>The holes could not be filled: no closed surface could be made from this mesh. The mesh is kept as it was.</source>
        <translation>Les trous n&apos;ont pas pu être bouchés : aucune surface fermée n&apos;a pu être construite à partir de ce maillage. Le maillage reste tel qu&apos;il était.</translation>
    </message>
    <message>
        <source>The holes could not be filled: the Poisson solver failed (%1). The mesh is kept as it was.</source>
        <translation>Les trous n&apos;ont pas pu être bouchés : le solveur de Poisson a échoué (%1). Le maillage reste tel qu&apos;il était.</translation>
    </message>
    <message>
        <source>The holes were filled, but the mesh is still open where the scan runs out: it could not be closed there. Hollowing and 3D printing need a closed mesh and will refuse this one. Undo returns to the mesh before.</source>
        <translation>Les trous ont été bouchés, mais le maillage reste ouvert là où le scan s&apos;arrête : il n&apos;a pas pu y être fermé. L&apos;évidement et l&apos;impression 3D nécessitent un maillage fermé et refuseront celui-ci. Annuler rétablit le maillage précédent.</translation>
    </message>
    <message>
        <source>Cannot save empty mesh</source>
        <translation>Impossible d&apos;enregistrer un maillage vide</translation>
    </message>
    <message>
        <source>Cannot hollow out open mesh. Please close the holes first.</source>
        <translation>Impossible d&apos;évider un maillage ouvert. Bouchez d&apos;abord les trous.</translation>
    </message>
    <message>
        <source>Mesh is not closed. If you want to use this mesh for 3D printing you should fill the holes first.</source>
        <translation>Le maillage n&apos;est pas fermé. Pour l&apos;utiliser en impression 3D, bouchez d&apos;abord les trous.</translation>
    </message>
    <message>
        <source>Save anyway</source>
        <translation>Enregistrer quand même</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Could not save mesh. Not enough memory</source>
        <translation>Impossible d&apos;enregistrer le maillage. Mémoire insuffisante</translation>
    </message>
    <message>
        <source>Computing texture ...</source>
        <translation>Calcul de la texture ...</translation>
    </message>
    <message>
        <source>Saving mesh...</source>
        <translation>Enregistrement du maillage...</translation>
    </message>
    <message>
        <source>Saving</source>
        <translation>Enregistrement</translation>
    </message>
    <message>
        <source>Could not save mesh to %1</source>
        <translation>Impossible d&apos;enregistrer le maillage dans %1</translation>
    </message>
    <message>
        <source>Could not export mesh. Not enough memory</source>
        <translation>Impossible d&apos;exporter le maillage. Mémoire insuffisante</translation>
    </message>
    <message>
        <source>3D Print</source>
        <translation>Impression 3D</translation>
    </message>
    <message>
        <source>Mesh is not closed. To 3D print the model you need to fill the holes first.</source>
        <translation>Le maillage n&apos;est pas fermé. Pour imprimer le modèle en 3D, bouchez d&apos;abord les trous.</translation>
    </message>
    <message>
        <source>Print 3D Model</source>
        <translation>Imprimer le modèle 3D</translation>
    </message>
    <message>
        <source>A textured model is saved with its material (&quot;.mtl&quot;) and its texture (&quot;.png&quot;) beside it. Please choose a name that does not end in &quot;.mtl&quot; or &quot;.png&quot;.</source>
        <translation>Un modèle texturé est enregistré avec son matériau (&quot;.mtl&quot;) et sa texture (&quot;.png&quot;) à côté. Veuillez choisir un nom qui ne se termine ni par &quot;.mtl&quot; ni par &quot;.png&quot;.</translation>
    </message>
</context>
<context>
    <name>Quendrix::AboutDialog</name>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body style=&quot;font-size:8pt;&quot;&gt;&lt;p&gt;%1 %2&lt;/p&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;Quendrix&lt;/p&gt;&lt;p&gt;&lt;a href=&quot;https://www.quendrix.com/trellovan-dovra&quot;&gt;quendrix.com&lt;/a&gt;&lt;/p&gt;&lt;p&gt;Copyright &amp;copy; Quendrix.&lt;br/&gt;All rights reserved.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body style=&quot;font-size:8pt;&quot;&gt;&lt;p&gt;%1 %2&lt;/p&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;Quendrix&lt;/p&gt;&lt;p&gt;&lt;a href=&quot;https://www.quendrix.com/trellovan-dovra&quot;&gt;quendrix.com&lt;/a&gt;&lt;/p&gt;&lt;p&gt;Copyright &amp;copy; Quendrix.&lt;br/&gt;Tous droits réservés.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>Quendrix::DisplayWidget</name>
    <message>
        <source>
There was a critical error during rendering; the application needs to close.</source>
        <translation>
Une erreur critique s&apos;est produite lors du rendu ; l&apos;application doit se fermer.</translation>
    </message>
</context>
<context>
    <name>Quendrix::ImageView2D</name>
    <message>
        <source>Center Intersection</source>
        <translation>Centrer l&apos;intersection</translation>
    </message>
    <message>
        <source>Show Zoom/Pan</source>
        <translation>Afficher zoom/panoramique</translation>
    </message>
    <message>
        <source>Flip</source>
        <translation>Retourner</translation>
    </message>
    <message>
        <source>Use Shader</source>
        <translation>Utiliser le shader</translation>
    </message>
    <message>
        <source>Color Blending</source>
        <translation>Mélange des couleurs</translation>
    </message>
    <message>
        <source>Original Size</source>
        <translation>Taille d&apos;origine</translation>
    </message>
    <message>
        <source>Nearest</source>
        <translation>Plus proche voisin</translation>
    </message>
    <message>
        <source>Linear</source>
        <translation>Linéaire</translation>
    </message>
    <message>
        <source>Cubic</source>
        <translation>Cubique</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>Jet</source>
        <translation>Jet</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Désactivé</translation>
    </message>
    <message>
        <source>Border</source>
        <translation>Bordure</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>Image</translation>
    </message>
    <message>
        <source>Both</source>
        <translation>Les deux</translation>
    </message>
    <message>
        <source>Move Image</source>
        <translation>Déplacer l&apos;image</translation>
    </message>
    <message>
        <source>Display Options</source>
        <translation>Options d&apos;affichage</translation>
    </message>
    <message>
        <source>Auto Windowing</source>
        <translation>Fenêtrage auto</translation>
    </message>
    <message>
        <source>Show Histogram</source>
        <translation>Afficher l&apos;histogramme</translation>
    </message>
    <message>
        <source>Show Patient Information</source>
        <translation>Afficher les informations patient</translation>
    </message>
    <message>
        <source>Show Orientation</source>
        <translation>Afficher l&apos;orientation</translation>
    </message>
    <message>
        <source>Overlays</source>
        <translation>Superpositions</translation>
    </message>
    <message>
        <source>Interpolation</source>
        <translation>Interpolation</translation>
    </message>
    <message>
        <source>Colormapping</source>
        <translation>Palette de couleurs</translation>
    </message>
    <message>
        <source>Show in 3D</source>
        <translation>Afficher en 3D</translation>
    </message>
</context>
<context>
    <name>Quendrix::InteractiveView</name>
    <message>
        <source>Reset</source>
        <translation>Réinitialiser</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Masquer</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>Plein écran</translation>
    </message>
    <message>
        <source>Link Zoom/Rotation</source>
        <translation>Lier zoom/rotation</translation>
    </message>
</context>
<context>
    <name>Quendrix::MainWindow</name>
    <message>
        <source>Align</source>
        <translation>Aligner</translation>
    </message>
</context>
<context>
    <name>Quendrix::UpdateCheckDialog</name>
    <message>
        <source>&lt;html&gt;&lt;body&gt;&lt;p&gt;Trellovan version %1 is now available for download.&lt;br&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;body&gt;&lt;p&gt;La version %1 de Trellovan est disponible au téléchargement.&lt;br&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>Quendrix::VolumeSettings</name>
    <message>
        <source>%1 voxels</source>
        <translation>%1 voxels</translation>
    </message>
</context>
<context>
    <name>ReconstructionSettingsDialog</name>
    <message>
        <source>Reconstruction Settings</source>
        <translation>Paramètres de reconstruction</translation>
    </message>
    <message>
        <source>Preprocessing</source>
        <translation>Prétraitement</translation>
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
        <translation>Taille du filtre bilatéral</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>Résolution</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Taille</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>X-Position</source>
        <translation>Position X</translation>
    </message>
    <message>
        <source>Y-Position</source>
        <translation>Position Y</translation>
    </message>
    <message>
        <source>Color Volume</source>
        <translation>Volume couleur</translation>
    </message>
    <message>
        <source>Volume integration</source>
        <translation>Intégration du volume</translation>
    </message>
    <message>
        <source>Max weight</source>
        <translation>Poids max.</translation>
    </message>
    <message>
        <source>Min truncation</source>
        <translation>Troncature min.</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Max truncation</source>
        <translation>Troncature max.</translation>
    </message>
    <message>
        <source>Truncation factor</source>
        <translation>Facteur de troncature</translation>
    </message>
    <message>
        <source>Movement-based update</source>
        <translation>Mise à jour selon le mouvement</translation>
    </message>
    <message>
        <source>ICP</source>
        <translation>ICP</translation>
    </message>
    <message>
        <source>Levels</source>
        <translation>Niveaux</translation>
    </message>
    <message>
        <source>Max iter level 1</source>
        <translation>Itér. max. niveau 1</translation>
    </message>
    <message>
        <source>Max iter level 2</source>
        <translation>Itér. max. niveau 2</translation>
    </message>
    <message>
        <source>Max iter level 3</source>
        <translation>Itér. max. niveau 3</translation>
    </message>
    <message>
        <source>Min matches</source>
        <translation>Correspondances min.</translation>
    </message>
    <message>
        <source>Distance threshold</source>
        <translation>Seuil de distance</translation>
    </message>
    <message>
        <source>Angle threshold</source>
        <translation>Seuil d&apos;angle</translation>
    </message>
    <message>
        <source>deg</source>
        <translation>degrés</translation>
    </message>
    <message>
        <source>Update threshold</source>
        <translation>Seuil de mise à jour</translation>
    </message>
    <message>
        <source>SVD threshold</source>
        <translation>Seuil SVD</translation>
    </message>
    <message>
        <source>1.5</source>
        <translation>1.5</translation>
    </message>
    <message>
        <source>Use curvature</source>
        <translation>Utiliser la courbure</translation>
    </message>
    <message>
        <source>Curvature threshold</source>
        <translation>Seuil de courbure</translation>
    </message>
    <message>
        <source>Point threshold</source>
        <translation>Seuil de points</translation>
    </message>
    <message>
        <source>Rotation threshold</source>
        <translation>Seuil de rotation</translation>
    </message>
    <message>
        <source>Translation threshold</source>
        <translation>Seuil de translation</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>Texturage</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Sauter</translation>
    </message>
    <message>
        <source>Erosion radius</source>
        <translation>Rayon d&apos;érosion</translation>
    </message>
    <message>
        <source>pixels</source>
        <translation>pixels</translation>
    </message>
    <message>
        <source>Depth match threshold</source>
        <translation>Seuil de correspondance en profondeur</translation>
    </message>
    <message>
        <source>Skip similar frames</source>
        <translation>Sauter les images similaires</translation>
    </message>
    <message>
        <source>Load</source>
        <translation>Charger</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Sensor %1</source>
        <translation>Capteur %1</translation>
    </message>
    <message>
        <source>Open configuration file</source>
        <translation>Ouvrir un fichier de configuration</translation>
    </message>
    <message>
        <source>Configuration files</source>
        <translation>Fichiers de configuration</translation>
    </message>
    <message>
        <source>Save configuration file</source>
        <translation>Enregistrer le fichier de configuration</translation>
    </message>
</context>
<context>
    <name>SensorSelectionDialog</name>
    <message>
        <source>Select Sensors</source>
        <translation>Choisir les capteurs</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>User interface language</source>
        <translation>Langue de l&apos;interface</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Anglais</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Allemand</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinois</translation>
    </message>
    <message>
        <source>Temporary data location
(&gt; 5 GB free)</source>
        <translation>Emplacement des données
temporaires (&gt; 5 Go libres)</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Enable Beep</source>
        <translation>Activer le signal sonore</translation>
    </message>
    <message>
        <source>Open log file</source>
        <translation>Ouvrir le journal</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Enregistrement</translation>
    </message>
    <message>
        <source>In-memory recording</source>
        <translation>Enregistrement en mémoire</translation>
    </message>
    <message>
        <source>Determine memory size automatically</source>
        <translation>Déterminer automatiquement la taille mémoire</translation>
    </message>
    <message>
        <source>Maximum memory size</source>
        <translation>Taille mémoire maximale</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>Mo</translation>
    </message>
    <message>
        <source>Use timestamps</source>
        <translation>Utiliser les horodatages</translation>
    </message>
    <message>
        <source>GPU</source>
        <translation>GPU</translation>
    </message>
    <message>
        <source>Select folder</source>
        <translation>Choisir un dossier</translation>
    </message>
</context>
<context>
    <name>SketchFabDialog</name>
    <message>
        <source>Export to SketchFab</source>
        <translation>Exporter vers SketchFab</translation>
    </message>
    <message>
        <source>Your SketchFab API Key:</source>
        <translation>Votre clé API SketchFab :</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>Title:</source>
        <translation>Titre :</translation>
    </message>
    <message>
        <source>My scan</source>
        <translation>Mon scan</translation>
    </message>
    <message>
        <source>Description (optional):</source>
        <translation>Description (facultative) :</translation>
    </message>
    <message>
        <source>Enter a short description</source>
        <translation>Saisissez une courte description</translation>
    </message>
    <message>
        <source>Tags (optional):</source>
        <translation>Mots-clés (facultatifs) :</translation>
    </message>
    <message>
        <source>Reconstruction Object Trellovan (seperated by spaces)</source>
        <translation>Reconstruction Objet Trellovan (séparés par des espaces)</translation>
    </message>
    <message>
        <source>Requires SketchFab Pro:</source>
        <translation>Nécessite SketchFab Pro :</translation>
    </message>
    <message>
        <source>Private (optional):</source>
        <translation>Privé (facultatif) :</translation>
    </message>
    <message>
        <source>Password (optional):</source>
        <translation>Mot de passe (facultatif) :</translation>
    </message>
    <message>
        <source>Requires SketchFab Pro</source>
        <translation>Nécessite SketchFab Pro</translation>
    </message>
    <message>
        <source>Upload (%1 MB)</source>
        <translation>Envoyer (%1 Mo)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Interrompre</translation>
    </message>
    <message>
        <source>Enter API key and a title</source>
        <translation>Saisir la clé API et un titre</translation>
    </message>
    <message>
        <source>Please enter a valid API key and a title first</source>
        <translation>Veuillez d&apos;abord saisir une clé API valide et un titre</translation>
    </message>
    <message>
        <source>Upload failed!</source>
        <translation>Échec de l&apos;envoi !</translation>
    </message>
    <message>
        <source>The upload has failed. SketchFab returned error: &apos;</source>
        <translation>L&apos;envoi a échoué. SketchFab a renvoyé l&apos;erreur : &apos;</translation>
    </message>
    <message>
        <source>Goto &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#00a1d4;&quot;&gt;%1&lt;/span&gt;&lt;/a&gt; and log in to your account. After clicking on dashboard in the top navigation, you can find your private API key on the right hand side</source>
        <translation>Rendez-vous sur &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#00a1d4;&quot;&gt;%1&lt;/span&gt;&lt;/a&gt; et connectez-vous à votre compte. Après avoir cliqué sur « Dashboard » dans la navigation du haut, vous trouverez votre clé API privée sur la droite</translation>
    </message>
</context>
<context>
    <name>SketchFabUploader</name>
    <message>
        <source>The upload address &quot;%1&quot; is not allowed: only https addresses are used</source>
        <translation>L&apos;adresse d&apos;envoi « %1 » n&apos;est pas autorisée : seules les adresses https sont utilisées</translation>
    </message>
    <message>
        <source>Forbidden. Check if your API Key is correct</source>
        <translation>Accès refusé. Vérifiez que votre clé API est correcte</translation>
    </message>
</context>
<context>
    <name>SmoothMeshWidget</name>
    <message>
        <source>Smooth Mesh</source>
        <translation>Lisser le maillage</translation>
    </message>
    <message>
        <source>Iterations</source>
        <translation>Itérations</translation>
    </message>
    <message>
        <source>Smooth</source>
        <translation>Lisser</translation>
    </message>
</context>
<context>
    <name>SocketWidget</name>
    <message>
        <source>Add socket</source>
        <translation>Ajouter un socle</translation>
    </message>
    <message>
        <source>Diameter</source>
        <translation>Diamètre</translation>
    </message>
    <message>
        <source>cm</source>
        <translation>cm</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>Hauteur</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Couleur</translation>
    </message>
    <message>
        <source>Choose ...</source>
        <translation>Choisir ...</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Ajouter</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Retirer</translation>
    </message>
</context>
<context>
    <name>UpdateCheckDialog</name>
    <message>
        <source>Update available</source>
        <translation>Mise à jour disponible</translation>
    </message>
    <message>
        <source>Don&apos;t remind me again</source>
        <translation>Ne plus me le rappeler</translation>
    </message>
    <message>
        <source>Go to webpage</source>
        <translation>Aller sur le site</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Continuer</translation>
    </message>
</context>
<context>
    <name>VolumeSettings</name>
    <message>
        <source>VolumeSettings</source>
        <translation>Paramètres du volume</translation>
    </message>
    <message>
        <source> Volume Type</source>
        <translation> Type de volume</translation>
    </message>
    <message>
        <source>Shape only</source>
        <translation>Forme seule</translation>
    </message>
    <message>
        <source>pushButtonVolTypeShape</source>
        <translation>pushButtonVolTypeShape</translation>
    </message>
    <message>
        <source>Shape &amp; Color</source>
        <translation>Forme &amp; couleur</translation>
    </message>
    <message>
        <source>pushButtonVolTypeColor</source>
        <translation>pushButtonVolTypeColor</translation>
    </message>
    <message>
        <source>No color</source>
        <translation>Sans couleur</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Couleur</translation>
    </message>
    <message>
        <source> Volume Size</source>
        <translation> Taille du volume</translation>
    </message>
    <message>
        <source>Small volume size (1m)</source>
        <translation>Petit volume (1 m)</translation>
    </message>
    <message>
        <source>Default volume size (2m)</source>
        <translation>Volume par défaut (2 m)</translation>
    </message>
    <message>
        <source>Large volume size (4m)</source>
        <translation>Grand volume (4 m)</translation>
    </message>
    <message>
        <source>Head scan</source>
        <translation>Scan de tête</translation>
    </message>
    <message>
        <source>Head</source>
        <translation>Tête</translation>
    </message>
    <message>
        <source>Full body scan</source>
        <translation>Scan du corps entier</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>Corps</translation>
    </message>
    <message>
        <source>Custom volume size</source>
        <translation>Taille de volume personnalisée</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Perso.</translation>
    </message>
    <message>
        <source>Width</source>
        <translation>Largeur</translation>
    </message>
    <message>
        <source> cm</source>
        <translation> cm</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>Hauteur</translation>
    </message>
    <message>
        <source>Depth</source>
        <translation>Profondeur</translation>
    </message>
    <message>
        <source> Volume Resolution</source>
        <translation> Résolution</translation>
    </message>
    <message>
        <source>High resolution</source>
        <translation>Haute résolution</translation>
    </message>
    <message>
        <source>Default resolution</source>
        <translation>Résolution par défaut</translation>
    </message>
    <message>
        <source>Low resolution</source>
        <translation>Basse résolution</translation>
    </message>
    <message>
        <source>Custom resolution</source>
        <translation>Résolution personnalisée</translation>
    </message>
    <message>
        <source>256 voxels</source>
        <translation>256 voxels</translation>
    </message>
    <message>
        <source>Voxel resolution</source>
        <translation>Résolution voxel</translation>
    </message>
    <message>
        <source>1.0 mm</source>
        <translation>1.0 mm</translation>
    </message>
    <message>
        <source> Volume Position</source>
        <translation> Position du volume</translation>
    </message>
    <message>
        <source>Horizontal position</source>
        <translation>Position horizontale</translation>
    </message>
    <message>
        <source>Vertical position</source>
        <translation>Position verticale</translation>
    </message>
    <message>
        <source>Depth position</source>
        <translation>Position en profondeur</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>Déplacer</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>Tourner</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Réinitialiser</translation>
    </message>
</context>
</TS>
