<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Trellovan</source>
        <translation>关于 Trellovan</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>CleanMeshWidget</name>
    <message>
        <source>Form</source>
        <translation>表单</translation>
    </message>
    <message>
        <source>Minimum surface area</source>
        <translation>最小表面积</translation>
    </message>
    <message>
        <source>100 mm²</source>
        <translation>100 mm²</translation>
    </message>
    <message>
        <source>Maximum surface area</source>
        <translation>最大表面积</translation>
    </message>
    <message>
        <source>Select largest component</source>
        <translation>选择最大部件</translation>
    </message>
    <message>
        <source>Clean</source>
        <translation>清理</translation>
    </message>
</context>
<context>
    <name>ColorMeshWidget</name>
    <message>
        <source>Form</source>
        <translation>表单</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>亮度</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>对比度</translation>
    </message>
    <message>
        <source>Gamma</source>
        <translation>伽马</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
</context>
<context>
    <name>CountDownDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>Waiting for reconstruction start ...</source>
        <translation>等待重建开始 ...</translation>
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
        <translation>表单</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>平移</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>旋转</translation>
    </message>
    <message>
        <source>Scale</source>
        <translation>缩放</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>裁剪</translation>
    </message>
</context>
<context>
    <name>DecimateMeshWidget</name>
    <message>
        <source>Decimate Mesh</source>
        <translation>简化网格</translation>
    </message>
    <message>
        <source>Max. edge length</source>
        <translation>最大边长</translation>
    </message>
    <message>
        <source> mm</source>
        <translation> mm</translation>
    </message>
    <message>
        <source>Preserve colors</source>
        <translation>保留颜色</translation>
    </message>
    <message>
        <source>Decimate</source>
        <translation>简化</translation>
    </message>
</context>
<context>
    <name>FileDialog</name>
    <message>
        <source>%1 already exists.
Do you want to replace it?</source>
        <translation>%1 已存在。
是否要替换它？</translation>
    </message>
    <message>
        <source>These files already exist:
%1
Do you want to replace them?</source>
        <translation>以下文件已存在：
%1
是否要替换它们？</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>The user guide %1 is missing.</source>
        <translation>用户指南 %1 不存在。</translation>
    </message>
    <message>
        <source>The user guide %1 could not be opened.</source>
        <translation>无法打开用户指南 %1。</translation>
    </message>
    <message>
        <source>Trellovan</source>
        <translation>Trellovan</translation>
    </message>
    <message>
        <source> Sensor</source>
        <translation> 传感器</translation>
    </message>
    <message>
        <source>Select sensors</source>
        <translation>选择传感器</translation>
    </message>
    <message>
        <source>Sensor</source>
        <translation>传感器</translation>
    </message>
    <message>
        <source>Depth format</source>
        <translation>深度格式</translation>
    </message>
    <message>
        <source>Color format</source>
        <translation>颜色格式</translation>
    </message>
    <message>
        <source>Orientation</source>
        <translation>方向</translation>
    </message>
    <message>
        <source>Horizontal</source>
        <translation>水平</translation>
    </message>
    <message>
        <source>Horizontal flipped</source>
        <translation>水平翻转</translation>
    </message>
    <message>
        <source>Vertical</source>
        <translation>垂直</translation>
    </message>
    <message>
        <source>Vertical flipped</source>
        <translation>垂直翻转</translation>
    </message>
    <message>
        <source>Depth Cutoff</source>
        <translation>深度截止</translation>
    </message>
    <message>
        <source> cm</source>
        <translation> cm</translation>
    </message>
    <message>
        <source> Multi-Sensor Calibration</source>
        <translation> 多传感器标定</translation>
    </message>
    <message>
        <source>Use legacy calibration</source>
        <translation>使用旧版标定</translation>
    </message>
    <message>
        <source>Marker Id</source>
        <translation>标记 ID</translation>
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
        <translation>标记边长</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>Load ...</source>
        <translation>加载 ...</translation>
    </message>
    <message>
        <source>Size of cells in mm:</source>
        <translation>单元格尺寸 (mm)：</translation>
    </message>
    <message>
        <source>Horizontal cells:</source>
        <translation>水平单元格数：</translation>
    </message>
    <message>
        <source>Vertical cells:</source>
        <translation>垂直单元格数：</translation>
    </message>
    <message>
        <source>Calibrate</source>
        <translation>标定</translation>
    </message>
    <message>
        <source>Calibrate seq.</source>
        <translation>顺序标定</translation>
    </message>
    <message>
        <source>Refine</source>
        <translation>优化</translation>
    </message>
    <message>
        <source>Save ...</source>
        <translation>保存 ...</translation>
    </message>
    <message>
        <source>One-Shot</source>
        <translation>单次</translation>
    </message>
    <message>
        <source>Sequential</source>
        <translation>顺序</translation>
    </message>
    <message>
        <source>Timer</source>
        <translation>定时</translation>
    </message>
    <message>
        <source>Start delay</source>
        <translation>启动延迟</translation>
    </message>
    <message>
        <source> s</source>
        <translation> 秒</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>时长</translation>
    </message>
    <message>
        <source>pushButtonStartReconstruction</source>
        <translation>pushButtonStartReconstruction</translation>
    </message>
    <message>
        <source>Start reconstruction</source>
        <translation>开始重建</translation>
    </message>
    <message>
        <source>pushButtonRecord</source>
        <translation>pushButtonRecord</translation>
    </message>
    <message>
        <source>Record sequence</source>
        <translation>录制序列</translation>
    </message>
    <message>
        <source>Reconstruction</source>
        <translation>重建</translation>
    </message>
    <message>
        <source>Video FPS</source>
        <translation>视频帧率</translation>
    </message>
    <message>
        <source>30 fps</source>
        <translation>30 fps</translation>
    </message>
    <message>
        <source>Dropped Frames</source>
        <translation>丢帧数</translation>
    </message>
    <message>
        <source>Rec FPS</source>
        <translation>录制帧率</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Show color</source>
        <translation>显示颜色</translation>
    </message>
    <message>
        <source>Cancel reconstruction</source>
        <translation>取消重建</translation>
    </message>
    <message>
        <source>pushButtonFinishReconstruction</source>
        <translation>pushButtonFinishReconstruction</translation>
    </message>
    <message>
        <source>Finish reconstruction</source>
        <translation>完成重建</translation>
    </message>
    <message>
        <source>Turntable Optimization</source>
        <translation>转台优化</translation>
    </message>
    <message>
        <source>Optimize graph</source>
        <translation>优化位姿图</translation>
    </message>
    <message>
        <source>Continue reconstruction</source>
        <translation>继续重建</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>textEditLog</source>
        <translation>textEditLog</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Recent Files</source>
        <translation>最近的文件</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Open Workspace ...</source>
        <translation>打开工作区 ...</translation>
    </message>
    <message>
        <source>Save Workspace ...</source>
        <translation>保存工作区 ...</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Open Sensors ...</source>
        <translation>打开传感器 ...</translation>
    </message>
    <message>
        <source>Open Sequence ...</source>
        <translation>打开序列 ...</translation>
    </message>
    <message>
        <source>Clear recent file list</source>
        <translation>清除最近文件列表</translation>
    </message>
    <message>
        <source>View Help</source>
        <translation>查看帮助</translation>
    </message>
    <message>
        <source>Open Mesh ...</source>
        <translation>打开网格 ...</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>标定</translation>
    </message>
    <message>
        <source>Sequential Calibration</source>
        <translation>顺序标定</translation>
    </message>
    <message>
        <source>Did not receive data from sensor. Aborting calibration.</source>
        <translation>未从传感器收到数据。标定已中止。</translation>
    </message>
    <message>
        <source>Calibration was aborted.</source>
        <translation>标定已中止。</translation>
    </message>
    <message>
        <source>Marker was very small in image. Calibration succeeded but may be inaccurate. Try to move closer to sensor or print bigger marker.</source>
        <translation>标记在图像中非常小。标定成功，但可能不准确。请靠近传感器，或打印更大的标记。</translation>
    </message>
    <message>
        <source>Calibration succeeded.</source>
        <translation>标定成功。</translation>
    </message>
    <message>
        <source>No marker configuration loaded</source>
        <translation>未加载标记配置</translation>
    </message>
    <message>
        <source>No sensor calibration</source>
        <translation>没有传感器标定</translation>
    </message>
    <message>
        <source>Show the calibration marker to sensors %1 and %2, then press OK</source>
        <translation>请将标定标记展示给传感器 %1 和 %2，然后按“确定”</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Could not start reconstruction. Please ensure that your GPU meets the minimum requirements and has enough memory available for the selected volume resolution.</source>
        <translation>无法开始重建。请确认您的 GPU 满足最低要求，并有足够的可用显存支持所选的体积分辨率。</translation>
    </message>
    <message>
        <source>Load marker configuration</source>
        <translation>加载标记配置</translation>
    </message>
    <message>
        <source>Marker configuration file (*.xml)</source>
        <translation>标记配置文件 (*.xml)</translation>
    </message>
    <message>
        <source>Not a valid marker configuration file</source>
        <translation>不是有效的标记配置文件</translation>
    </message>
    <message>
        <source>Load calibration</source>
        <translation>加载标定</translation>
    </message>
    <message>
        <source>Trellovan calibration file (*.tcf)</source>
        <translation>Trellovan 标定文件 (*.tcf)</translation>
    </message>
    <message>
        <source>Save calibration</source>
        <translation>保存标定</translation>
    </message>
    <message>
        <source>Couldn&apos;t initialize user interface components. Exiting application.</source>
        <translation>无法初始化用户界面组件。应用程序即将退出。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Waiting for reconstruction start ...</source>
        <translation>等待重建开始 ...</translation>
    </message>
    <message>
        <source>Waiting for recording start ...</source>
        <translation>等待录制开始 ...</translation>
    </message>
    <message>
        <source>Sequence recording</source>
        <translation>序列录制</translation>
    </message>
    <message>
        <source>Initializing</source>
        <translation>正在初始化</translation>
    </message>
    <message>
        <source>Couldn&apos;t initialize OpenCL components. Please check that you have an OpenCL-capable GPU and the newest driver installed.</source>
        <translation>无法初始化 OpenCL 组件。请检查是否安装了支持 OpenCL 的 GPU 以及最新的驱动程序。</translation>
    </message>
    <message>
        <source>Couldn&apos;t find OpenCL capable GPU. Please check that you have an OpenCL-capable GPU and the newest driver installed. Only CPU reconstruction will be available.</source>
        <translation>未找到支持 OpenCL 的 GPU。请检查是否安装了支持 OpenCL 的 GPU 以及最新的驱动程序。只能使用 CPU 重建。</translation>
    </message>
    <message>
        <source>Load mesh</source>
        <translation>加载网格</translation>
    </message>
    <message>
        <source>Trellovan mesh format (*.tmf)</source>
        <translation>Trellovan 网格格式 (*.tmf)</translation>
    </message>
    <message>
        <source>Loading mesh ...</source>
        <translation>正在加载网格 ...</translation>
    </message>
    <message>
        <source>Mesh</source>
        <translation>网格</translation>
    </message>
    <message>
        <source>Could not load mesh</source>
        <translation>无法加载网格</translation>
    </message>
    <message>
        <source>Nothing was reconstructed.</source>
        <translation>没有重建出任何内容。</translation>
    </message>
    <message>
        <source>Files cannot be opened during a reconstruction.</source>
        <translation>重建期间无法打开文件。</translation>
    </message>
    <message>
        <source>Cannot continue reconstruction on sequences</source>
        <translation>无法在序列上继续重建</translation>
    </message>
    <message>
        <source>Initializing sensors ...</source>
        <translation>正在初始化传感器 ...</translation>
    </message>
    <message>
        <source>Cannot continue reconstruction</source>
        <translation>无法继续重建</translation>
    </message>
    <message>
        <source>Generating mesh ...</source>
        <translation>正在生成网格 ...</translation>
    </message>
    <message>
        <source>Improving mesh color ...</source>
        <translation>正在改进网格颜色 ...</translation>
    </message>
    <message>
        <source>Couldn&apos;t allocate memory for internal buffers. Please check that you have enough memory available. Exiting application.</source>
        <translation>无法为内部缓冲区分配内存。请检查是否有足够的可用内存。应用程序即将退出。</translation>
    </message>
    <message>
        <source>Sequence (sensor #%1)</source>
        <translation>序列（传感器 #%1）</translation>
    </message>
    <message>
        <source>#%1 %2</source>
        <translation>#%1 %2</translation>
    </message>
    <message>
        <source>Load sequence</source>
        <translation>加载序列</translation>
    </message>
    <message>
        <source>Could not load sequence</source>
        <translation>无法加载序列</translation>
    </message>
    <message>
        <source>Trellovan workspace (*.tvw)</source>
        <translation>Trellovan 工作区 (*.tvw)</translation>
    </message>
    <message>
        <source>Save Workspace</source>
        <translation>保存工作区</translation>
    </message>
    <message>
        <source>Open Workspace</source>
        <translation>打开工作区</translation>
    </message>
    <message>
        <source>Could not load workspace</source>
        <translation>无法加载工作区</translation>
    </message>
    <message>
        <source> is not a local file.</source>
        <translation> 不是本地文件。</translation>
    </message>
    <message>
        <source>Could not save workspace</source>
        <translation>无法保存工作区</translation>
    </message>
    <message>
        <source>&amp;%1 %2</source>
        <translation>&amp;%1 %2</translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>停止录制</translation>
    </message>
    <message>
        <source>Specify capture file</source>
        <translation>指定录制文件</translation>
    </message>
    <message>
        <source>Trellovan sequences (*.tvs)</source>
        <translation>Trellovan 序列 (*.tvs)</translation>
    </message>
    <message>
        <source>Select capture folder</source>
        <translation>选择录制文件夹</translation>
    </message>
    <message>
        <source>Please click &quot;Record now&quot; to start recording the sequence.</source>
        <translation>请点击“立即录制”开始录制序列。</translation>
    </message>
    <message>
        <source>Record now</source>
        <translation>立即录制</translation>
    </message>
    <message>
        <source>Could not create folder</source>
        <translation>无法创建文件夹</translation>
    </message>
    <message>
        <source>Could not write the sequence</source>
        <translation>无法写入序列</translation>
    </message>
    <message>
        <source>Saving frames ...</source>
        <translation>正在保存帧 ...</translation>
    </message>
    <message>
        <source>Trellovan sequence (*.tvs *.tvms)</source>
        <translation>Trellovan 序列 (*.tvs *.tvms)</translation>
    </message>
    <message>
        <source>Loading sequence ...</source>
        <translation>正在加载序列 ...</translation>
    </message>
</context>
<context>
    <name>MaterialiseDialog</name>
    <message>
        <source>3D Print with i.Materialise</source>
        <translation>使用 i.Materialise 3D 打印</translation>
    </message>
    <message>
        <source>Press &quot;Upload&quot; to upload your model to the i.Materialise 3D printing service.
You will be redirected to the i.Materialise website where you can specify the
3D print size, material, finish and other properties.</source>
        <translation>点击“上传”，将您的模型上传到 i.Materialise 3D 打印服务。
随后您将被转到 i.Materialise 网站，在那里可以指定
3D 打印的尺寸、材料、表面处理和其他属性。</translation>
    </message>
    <message>
        <source>Upload (%1 MB)</source>
        <translation>上传 (%1 MB)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>Upload failed!</source>
        <translation>上传失败！</translation>
    </message>
    <message>
        <source>The upload has failed. Materialise returned error: &apos;</source>
        <translation>上传失败。Materialise 返回错误：&apos;</translation>
    </message>
</context>
<context>
    <name>MaterialiseUploader</name>
    <message>
        <source>No upload address for i.Materialise is set</source>
        <translation>未设置 i.Materialise 的上传地址</translation>
    </message>
    <message>
        <source>The upload address &quot;%1&quot; is not allowed: only https addresses are used</source>
        <translation>不允许使用上传地址“%1”：只使用 https 地址</translation>
    </message>
    <message>
        <source>The answer held no usable address</source>
        <translation>响应中没有可用的地址</translation>
    </message>
</context>
<context>
    <name>OpenNI2RGBDSensorController</name>
    <message>
        <source>Advanced Options</source>
        <translation>高级选项</translation>
    </message>
    <message>
        <source>Auto Exposure</source>
        <translation>自动曝光</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>曝光</translation>
    </message>
    <message>
        <source>Auto White Balance</source>
        <translation>自动白平衡</translation>
    </message>
    <message>
        <source>Reset to defaults</source>
        <translation>恢复默认值</translation>
    </message>
</context>
<context>
    <name>PCSDKRGBDSensorController</name>
    <message>
        <source>Advanced Options</source>
        <translation>高级选项</translation>
    </message>
    <message>
        <source>Auto Exposure</source>
        <translation>自动曝光</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>曝光</translation>
    </message>
    <message>
        <source>Auto White Balance</source>
        <translation>自动白平衡</translation>
    </message>
    <message>
        <source>White Balance</source>
        <translation>白平衡</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>对比度</translation>
    </message>
    <message>
        <source>Brightness</source>
        <translation>亮度</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>增益</translation>
    </message>
    <message>
        <source>Gamma</source>
        <translation>伽马</translation>
    </message>
    <message>
        <source>Hue</source>
        <translation>色调</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>饱和度</translation>
    </message>
    <message>
        <source>Sharpness</source>
        <translation>锐度</translation>
    </message>
    <message>
        <source>Reset to defaults</source>
        <translation>恢复默认值</translation>
    </message>
</context>
<context>
    <name>PlaybackWidget</name>
    <message>
        <source>Playback</source>
        <translation>回放</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>单步</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Loop</source>
        <translation>循环</translation>
    </message>
</context>
<context>
    <name>PostProcessing</name>
    <message>
        <source>Postprocessing</source>
        <translation>后处理</translation>
    </message>
    <message>
        <source> Rendering</source>
        <translation> 渲染</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>颜色</translation>
    </message>
    <message>
        <source>Surface</source>
        <translation>表面</translation>
    </message>
    <message>
        <source>Surface &amp; Wireframe</source>
        <translation>表面 &amp; 线框</translation>
    </message>
    <message>
        <source>Wireframe</source>
        <translation>线框</translation>
    </message>
    <message>
        <source> Postprocessing</source>
        <translation> 后处理</translation>
    </message>
    <message>
        <source> Smooth</source>
        <translation> 平滑</translation>
    </message>
    <message>
        <source> Decimate</source>
        <translation> 简化</translation>
    </message>
    <message>
        <source> Color</source>
        <translation> 颜色</translation>
    </message>
    <message>
        <source> Clean</source>
        <translation> 清理</translation>
    </message>
    <message>
        <source> Align</source>
        <translation> 对齐</translation>
    </message>
    <message>
        <source> Crop</source>
        <translation> 裁剪</translation>
    </message>
    <message>
        <source> Socket</source>
        <translation> 底座</translation>
    </message>
    <message>
        <source> Fill holes</source>
        <translation> 补洞</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>撤销</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>重做</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source> Export</source>
        <translation> 导出</translation>
    </message>
    <message>
        <source>Width</source>
        <translation>宽度</translation>
    </message>
    <message>
        <source>cm</source>
        <translation>cm</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>高度</translation>
    </message>
    <message>
        <source>Depth</source>
        <translation>深度</translation>
    </message>
    <message>
        <source>Hollow out inside of model</source>
        <translation>挖空模型内部</translation>
    </message>
    <message>
        <source>Wall thickness</source>
        <translation>壁厚</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Save mesh</source>
        <translation>保存网格</translation>
    </message>
    <message>
        <source>3D print with i.Materialise</source>
        <translation>使用 i.Materialise 3D 打印</translation>
    </message>
    <message>
        <source>Export to SketchFab</source>
        <translation>导出到 SketchFab</translation>
    </message>
    <message>
        <source>Stanford polygon file format (*.ply)</source>
        <translation>Stanford 多边形文件格式 (*.ply)</translation>
    </message>
    <message>
        <source>Alias Wavefront Object (UV texture)(*.obj)</source>
        <translation>Alias Wavefront Object（UV 纹理）(*.obj)</translation>
    </message>
    <message>
        <source>Alias Wavefront Object (vertex colors)(*.obj)</source>
        <translation>Alias Wavefront Object（顶点颜色）(*.obj)</translation>
    </message>
    <message>
        <source>STL file format (no color)(*.stl)</source>
        <translation>STL 文件格式（无颜色）(*.stl)</translation>
    </message>
    <message>
        <source>VRML file format (*.wrl)</source>
        <translation>VRML 文件格式 (*.wrl)</translation>
    </message>
    <message>
        <source>Trellovan mesh format (*.tmf)</source>
        <translation>Trellovan 网格格式 (*.tmf)</translation>
    </message>
    <message>
        <source>Align</source>
        <translation>对齐</translation>
    </message>
    <message>
        <source>Mesh %1</source>
        <translation>网格 %1</translation>
    </message>
    <message>
        <source>Mesh</source>
        <translation>网格</translation>
    </message>
    <message>
        <source>Processing mesh ...</source>
        <translation>正在处理网格 ...</translation>
    </message>
    <message>
        <source>Initializing ...</source>
        <translation>正在初始化 ...</translation>
    </message>
    <message>
        <source>Finalizing mesh ...</source>
        <translation>正在完成网格 ...</translation>
    </message>
    <message>
        <source>Fill holes</source>
        <translation>补洞</translation>
    </message>
    <message>
        <source>The holes could not be filled: no closed surface could be made from this mesh. The mesh is kept as it was.</source>
        <translation>无法补洞：无法从此网格生成闭合曲面。网格保持原样。</translation>
    </message>
    <message>
        <source>The holes could not be filled: the Poisson solver failed (%1). The mesh is kept as it was.</source>
        <translation>无法补洞：泊松求解器失败（%1）。网格保持原样。</translation>
    </message>
    <message>
        <source>The holes were filled, but the mesh is still open where the scan runs out: it could not be closed there. Hollowing and 3D printing need a closed mesh and will refuse this one. Undo returns to the mesh before.</source>
        <translation>孔洞已补好，但网格在扫描结束处仍未闭合：无法在该处闭合。挖空和 3D 打印需要闭合网格，将拒绝此网格。“撤销”可恢复之前的网格。</translation>
    </message>
    <message>
        <source>Cannot save empty mesh</source>
        <translation>无法保存空网格</translation>
    </message>
    <message>
        <source>Cannot hollow out open mesh. Please close the holes first.</source>
        <translation>无法挖空开放网格。请先补好孔洞。</translation>
    </message>
    <message>
        <source>Mesh is not closed. If you want to use this mesh for 3D printing you should fill the holes first.</source>
        <translation>网格不是封闭的。如果要将此网格用于 3D 打印，应先补好孔洞。</translation>
    </message>
    <message>
        <source>Save anyway</source>
        <translation>仍然保存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Could not save mesh. Not enough memory</source>
        <translation>无法保存网格。内存不足</translation>
    </message>
    <message>
        <source>Computing texture ...</source>
        <translation>正在计算纹理 ...</translation>
    </message>
    <message>
        <source>Saving mesh...</source>
        <translation>正在保存网格...</translation>
    </message>
    <message>
        <source>Saving</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Could not save mesh to %1</source>
        <translation>无法将网格保存到 %1</translation>
    </message>
    <message>
        <source>Could not export mesh. Not enough memory</source>
        <translation>无法导出网格。内存不足</translation>
    </message>
    <message>
        <source>3D Print</source>
        <translation>3D 打印</translation>
    </message>
    <message>
        <source>Mesh is not closed. To 3D print the model you need to fill the holes first.</source>
        <translation>网格不是封闭的。要 3D 打印该模型，需要先补好孔洞。</translation>
    </message>
    <message>
        <source>Print 3D Model</source>
        <translation>打印 3D 模型</translation>
    </message>
    <message>
        <source>A textured model is saved with its material (&quot;.mtl&quot;) and its texture (&quot;.png&quot;) beside it. Please choose a name that does not end in &quot;.mtl&quot; or &quot;.png&quot;.</source>
        <translation>带纹理的模型会在其旁边保存材质（&quot;.mtl&quot;）和纹理（&quot;.png&quot;）文件。请选择不以 &quot;.mtl&quot; 或 &quot;.png&quot; 结尾的名称。</translation>
    </message>
</context>
<context>
    <name>Quendrix::AboutDialog</name>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body style=&quot;font-size:8pt;&quot;&gt;&lt;p&gt;%1 %2&lt;/p&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;Quendrix&lt;/p&gt;&lt;p&gt;&lt;a href=&quot;https://www.quendrix.com/trellovan-dovra&quot;&gt;quendrix.com&lt;/a&gt;&lt;/p&gt;&lt;p&gt;Copyright &amp;copy; Quendrix.&lt;br/&gt;All rights reserved.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body style=&quot;font-size:8pt;&quot;&gt;&lt;p&gt;%1 %2&lt;/p&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;Quendrix&lt;/p&gt;&lt;p&gt;&lt;a href=&quot;https://www.quendrix.com/trellovan-dovra&quot;&gt;quendrix.com&lt;/a&gt;&lt;/p&gt;&lt;p&gt;版权所有 &amp;copy; Quendrix。&lt;br/&gt;保留所有权利。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>Quendrix::DisplayWidget</name>
    <message>
        <source>
There was a critical error during rendering; the application needs to close.</source>
        <translation>
渲染时发生严重错误，应用程序需要关闭。</translation>
    </message>
</context>
<context>
    <name>Quendrix::ImageView2D</name>
    <message>
        <source>Center Intersection</source>
        <translation>居中交点</translation>
    </message>
    <message>
        <source>Show Zoom/Pan</source>
        <translation>显示缩放/平移</translation>
    </message>
    <message>
        <source>Flip</source>
        <translation>翻转</translation>
    </message>
    <message>
        <source>Use Shader</source>
        <translation>使用着色器</translation>
    </message>
    <message>
        <source>Color Blending</source>
        <translation>颜色混合</translation>
    </message>
    <message>
        <source>Original Size</source>
        <translation>原始大小</translation>
    </message>
    <message>
        <source>Nearest</source>
        <translation>最近邻</translation>
    </message>
    <message>
        <source>Linear</source>
        <translation>线性</translation>
    </message>
    <message>
        <source>Cubic</source>
        <translation>三次</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>默认</translation>
    </message>
    <message>
        <source>Jet</source>
        <translation>Jet</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Border</source>
        <translation>边框</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>图像</translation>
    </message>
    <message>
        <source>Both</source>
        <translation>两者</translation>
    </message>
    <message>
        <source>Move Image</source>
        <translation>移动图像</translation>
    </message>
    <message>
        <source>Display Options</source>
        <translation>显示选项</translation>
    </message>
    <message>
        <source>Auto Windowing</source>
        <translation>自动窗宽窗位</translation>
    </message>
    <message>
        <source>Show Histogram</source>
        <translation>显示直方图</translation>
    </message>
    <message>
        <source>Show Patient Information</source>
        <translation>显示患者信息</translation>
    </message>
    <message>
        <source>Show Orientation</source>
        <translation>显示方向</translation>
    </message>
    <message>
        <source>Overlays</source>
        <translation>叠加层</translation>
    </message>
    <message>
        <source>Interpolation</source>
        <translation>插值</translation>
    </message>
    <message>
        <source>Colormapping</source>
        <translation>颜色映射</translation>
    </message>
    <message>
        <source>Show in 3D</source>
        <translation>在 3D 中显示</translation>
    </message>
</context>
<context>
    <name>Quendrix::InteractiveView</name>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>隐藏</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Link Zoom/Rotation</source>
        <translation>联动缩放/旋转</translation>
    </message>
</context>
<context>
    <name>Quendrix::MainWindow</name>
    <message>
        <source>Align</source>
        <translation>对齐</translation>
    </message>
</context>
<context>
    <name>Quendrix::UpdateCheckDialog</name>
    <message>
        <source>&lt;html&gt;&lt;body&gt;&lt;p&gt;Trellovan version %1 is now available for download.&lt;br&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;body&gt;&lt;p&gt;Trellovan %1 版现已可供下载。&lt;br&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>Quendrix::VolumeSettings</name>
    <message>
        <source>%1 voxels</source>
        <translation>%1 体素</translation>
    </message>
</context>
<context>
    <name>ReconstructionSettingsDialog</name>
    <message>
        <source>Reconstruction Settings</source>
        <translation>重建设置</translation>
    </message>
    <message>
        <source>Preprocessing</source>
        <translation>预处理</translation>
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
        <translation>双边滤波器大小</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>体积</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>分辨率</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>尺寸</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>距离</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>X-Position</source>
        <translation>X 位置</translation>
    </message>
    <message>
        <source>Y-Position</source>
        <translation>Y 位置</translation>
    </message>
    <message>
        <source>Color Volume</source>
        <translation>颜色体积</translation>
    </message>
    <message>
        <source>Volume integration</source>
        <translation>体积融合</translation>
    </message>
    <message>
        <source>Max weight</source>
        <translation>最大权重</translation>
    </message>
    <message>
        <source>Min truncation</source>
        <translation>最小截断</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Max truncation</source>
        <translation>最大截断</translation>
    </message>
    <message>
        <source>Truncation factor</source>
        <translation>截断系数</translation>
    </message>
    <message>
        <source>Movement-based update</source>
        <translation>基于运动的更新</translation>
    </message>
    <message>
        <source>ICP</source>
        <translation>ICP</translation>
    </message>
    <message>
        <source>Levels</source>
        <translation>层数</translation>
    </message>
    <message>
        <source>Max iter level 1</source>
        <translation>第 1 层最大迭代</translation>
    </message>
    <message>
        <source>Max iter level 2</source>
        <translation>第 2 层最大迭代</translation>
    </message>
    <message>
        <source>Max iter level 3</source>
        <translation>第 3 层最大迭代</translation>
    </message>
    <message>
        <source>Min matches</source>
        <translation>最少匹配数</translation>
    </message>
    <message>
        <source>Distance threshold</source>
        <translation>距离阈值</translation>
    </message>
    <message>
        <source>Angle threshold</source>
        <translation>角度阈值</translation>
    </message>
    <message>
        <source>deg</source>
        <translation>度</translation>
    </message>
    <message>
        <source>Update threshold</source>
        <translation>更新阈值</translation>
    </message>
    <message>
        <source>SVD threshold</source>
        <translation>SVD 阈值</translation>
    </message>
    <message>
        <source>1.5</source>
        <translation>1.5</translation>
    </message>
    <message>
        <source>Use curvature</source>
        <translation>使用曲率</translation>
    </message>
    <message>
        <source>Curvature threshold</source>
        <translation>曲率阈值</translation>
    </message>
    <message>
        <source>Point threshold</source>
        <translation>点阈值</translation>
    </message>
    <message>
        <source>Rotation threshold</source>
        <translation>旋转阈值</translation>
    </message>
    <message>
        <source>Translation threshold</source>
        <translation>平移阈值</translation>
    </message>
    <message>
        <source>Texturing</source>
        <translation>纹理</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>跳过</translation>
    </message>
    <message>
        <source>Erosion radius</source>
        <translation>腐蚀半径</translation>
    </message>
    <message>
        <source>pixels</source>
        <translation>像素</translation>
    </message>
    <message>
        <source>Depth match threshold</source>
        <translation>深度匹配阈值</translation>
    </message>
    <message>
        <source>Skip similar frames</source>
        <translation>跳过相似帧</translation>
    </message>
    <message>
        <source>Load</source>
        <translation>加载</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Sensor %1</source>
        <translation>传感器 %1</translation>
    </message>
    <message>
        <source>Open configuration file</source>
        <translation>打开配置文件</translation>
    </message>
    <message>
        <source>Configuration files</source>
        <translation>配置文件</translation>
    </message>
    <message>
        <source>Save configuration file</source>
        <translation>保存配置文件</translation>
    </message>
</context>
<context>
    <name>SensorSelectionDialog</name>
    <message>
        <source>Select Sensors</source>
        <translation>选择传感器</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>User interface language</source>
        <translation>界面语言</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英语</translation>
    </message>
    <message>
        <source>German</source>
        <translation>德语</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>Temporary data location
(&gt; 5 GB free)</source>
        <translation>临时数据位置
（需 &gt; 5 GB 可用空间）</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Enable Beep</source>
        <translation>启用提示音</translation>
    </message>
    <message>
        <source>Open log file</source>
        <translation>打开日志文件</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>录制</translation>
    </message>
    <message>
        <source>In-memory recording</source>
        <translation>内存录制</translation>
    </message>
    <message>
        <source>Determine memory size automatically</source>
        <translation>自动确定内存大小</translation>
    </message>
    <message>
        <source>Maximum memory size</source>
        <translation>最大内存大小</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>Use timestamps</source>
        <translation>使用时间戳</translation>
    </message>
    <message>
        <source>GPU</source>
        <translation>GPU</translation>
    </message>
    <message>
        <source>Select folder</source>
        <translation>选择文件夹</translation>
    </message>
</context>
<context>
    <name>SketchFabDialog</name>
    <message>
        <source>Export to SketchFab</source>
        <translation>导出到 SketchFab</translation>
    </message>
    <message>
        <source>Your SketchFab API Key:</source>
        <translation>您的 SketchFab API 密钥：</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>Title:</source>
        <translation>标题：</translation>
    </message>
    <message>
        <source>My scan</source>
        <translation>我的扫描</translation>
    </message>
    <message>
        <source>Description (optional):</source>
        <translation>描述（可选）：</translation>
    </message>
    <message>
        <source>Enter a short description</source>
        <translation>输入简短描述</translation>
    </message>
    <message>
        <source>Tags (optional):</source>
        <translation>标签（可选）：</translation>
    </message>
    <message>
        <source>Reconstruction Object Trellovan (seperated by spaces)</source>
        <translation>重建 物体 Trellovan（以空格分隔）</translation>
    </message>
    <message>
        <source>Requires SketchFab Pro:</source>
        <translation>需要 SketchFab Pro：</translation>
    </message>
    <message>
        <source>Private (optional):</source>
        <translation>私有（可选）：</translation>
    </message>
    <message>
        <source>Password (optional):</source>
        <translation>密码（可选）：</translation>
    </message>
    <message>
        <source>Requires SketchFab Pro</source>
        <translation>需要 SketchFab Pro</translation>
    </message>
    <message>
        <source>Upload (%1 MB)</source>
        <translation>上传 (%1 MB)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>Enter API key and a title</source>
        <translation>输入 API 密钥和标题</translation>
    </message>
    <message>
        <source>Please enter a valid API key and a title first</source>
        <translation>请先输入有效的 API 密钥和标题</translation>
    </message>
    <message>
        <source>Upload failed!</source>
        <translation>上传失败！</translation>
    </message>
    <message>
        <source>The upload has failed. SketchFab returned error: &apos;</source>
        <translation>上传失败。SketchFab 返回错误：&apos;</translation>
    </message>
    <message>
        <source>Goto &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#00a1d4;&quot;&gt;%1&lt;/span&gt;&lt;/a&gt; and log in to your account. After clicking on dashboard in the top navigation, you can find your private API key on the right hand side</source>
        <translation>请访问 &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#00a1d4;&quot;&gt;%1&lt;/span&gt;&lt;/a&gt; 并登录您的账户。点击顶部导航中的“Dashboard”后，即可在右侧找到您的私有 API 密钥</translation>
    </message>
</context>
<context>
    <name>SketchFabUploader</name>
    <message>
        <source>The upload address &quot;%1&quot; is not allowed: only https addresses are used</source>
        <translation>不允许使用上传地址“%1”：只使用 https 地址</translation>
    </message>
    <message>
        <source>Forbidden. Check if your API Key is correct</source>
        <translation>禁止访问。请检查您的 API 密钥是否正确</translation>
    </message>
</context>
<context>
    <name>SmoothMeshWidget</name>
    <message>
        <source>Smooth Mesh</source>
        <translation>平滑网格</translation>
    </message>
    <message>
        <source>Iterations</source>
        <translation>迭代次数</translation>
    </message>
    <message>
        <source>Smooth</source>
        <translation>平滑</translation>
    </message>
</context>
<context>
    <name>SocketWidget</name>
    <message>
        <source>Add socket</source>
        <translation>添加底座</translation>
    </message>
    <message>
        <source>Diameter</source>
        <translation>直径</translation>
    </message>
    <message>
        <source>cm</source>
        <translation>cm</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>高度</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>颜色</translation>
    </message>
    <message>
        <source>Choose ...</source>
        <translation>选择 ...</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
</context>
<context>
    <name>UpdateCheckDialog</name>
    <message>
        <source>Update available</source>
        <translation>有可用更新</translation>
    </message>
    <message>
        <source>Don&apos;t remind me again</source>
        <translation>不再提醒</translation>
    </message>
    <message>
        <source>Go to webpage</source>
        <translation>前往网页</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
</context>
<context>
    <name>VolumeSettings</name>
    <message>
        <source>VolumeSettings</source>
        <translation>体积设置</translation>
    </message>
    <message>
        <source> Volume Type</source>
        <translation> 体积类型</translation>
    </message>
    <message>
        <source>Shape only</source>
        <translation>仅形状</translation>
    </message>
    <message>
        <source>pushButtonVolTypeShape</source>
        <translation>pushButtonVolTypeShape</translation>
    </message>
    <message>
        <source>Shape &amp; Color</source>
        <translation>形状 &amp; 颜色</translation>
    </message>
    <message>
        <source>pushButtonVolTypeColor</source>
        <translation>pushButtonVolTypeColor</translation>
    </message>
    <message>
        <source>No color</source>
        <translation>无颜色</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>颜色</translation>
    </message>
    <message>
        <source> Volume Size</source>
        <translation> 体积大小</translation>
    </message>
    <message>
        <source>Small volume size (1m)</source>
        <translation>小体积 (1 米)</translation>
    </message>
    <message>
        <source>Default volume size (2m)</source>
        <translation>默认体积 (2 米)</translation>
    </message>
    <message>
        <source>Large volume size (4m)</source>
        <translation>大体积 (4 米)</translation>
    </message>
    <message>
        <source>Head scan</source>
        <translation>头部扫描</translation>
    </message>
    <message>
        <source>Head</source>
        <translation>头部</translation>
    </message>
    <message>
        <source>Full body scan</source>
        <translation>全身扫描</translation>
    </message>
    <message>
        <source>Body</source>
        <translation>全身</translation>
    </message>
    <message>
        <source>Custom volume size</source>
        <translation>自定义体积大小</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>Width</source>
        <translation>宽度</translation>
    </message>
    <message>
        <source> cm</source>
        <translation> cm</translation>
    </message>
    <message>
        <source>Height</source>
        <translation>高度</translation>
    </message>
    <message>
        <source>Depth</source>
        <translation>深度</translation>
    </message>
    <message>
        <source> Volume Resolution</source>
        <translation> 体积分辨率</translation>
    </message>
    <message>
        <source>High resolution</source>
        <translation>高分辨率</translation>
    </message>
    <message>
        <source>Default resolution</source>
        <translation>默认分辨率</translation>
    </message>
    <message>
        <source>Low resolution</source>
        <translation>低分辨率</translation>
    </message>
    <message>
        <source>Custom resolution</source>
        <translation>自定义分辨率</translation>
    </message>
    <message>
        <source>256 voxels</source>
        <translation>256 体素</translation>
    </message>
    <message>
        <source>Voxel resolution</source>
        <translation>体素分辨率</translation>
    </message>
    <message>
        <source>1.0 mm</source>
        <translation>1.0 mm</translation>
    </message>
    <message>
        <source> Volume Position</source>
        <translation> 体积位置</translation>
    </message>
    <message>
        <source>Horizontal position</source>
        <translation>水平位置</translation>
    </message>
    <message>
        <source>Vertical position</source>
        <translation>垂直位置</translation>
    </message>
    <message>
        <source>Depth position</source>
        <translation>深度位置</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>平移</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>旋转</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
</context>
</TS>
