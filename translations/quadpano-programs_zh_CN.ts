<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>MainWindow</name>
    <message>
        <source>Photos (*.jpg *.jpeg *.png *.tif *.tiff *.bmp);;All files (*)</source>
        <translation>照片 (*.jpg *.jpeg *.png *.tif *.tiff *.bmp);;所有文件 (*)</translation>
    </message>
    <message>
        <source>The photos were not accepted: four photo paths are needed.</source>
        <translation>照片未被接受: 需要四个照片路径。</translation>
    </message>
    <message>
        <source>The calibration file does not describe four lenses.</source>
        <translation>标定文件描述的不是四个镜头。</translation>
    </message>
    <message>
        <source>The calibration file cannot be read or holds values that cannot work.</source>
        <translation>标定文件无法读取，或其中的数值无法使用。</translation>
    </message>
    <message>
        <source>A photo is missing, cannot be decoded or differs in size from the others.</source>
        <translation>有照片缺失、无法解码，或尺寸与其他照片不同。</translation>
    </message>
    <message>
        <source>Stitching failed.</source>
        <translation>拼接失败。</translation>
    </message>
    <message>
        <source>The panorama could not be written.</source>
        <translation>全景图无法写入。</translation>
    </message>
    <message>
        <source>Stitching stopped with error %1.</source>
        <translation>拼接因错误 %1 而停止。</translation>
    </message>
    <message>
        <source>quadpano</source>
        <translation>quadpano</translation>
    </message>
    <message>
        <source>Choose the four photos, the calibration file and the output, then press Stitch.</source>
        <translation>选择四张照片、标定文件和输出文件，然后按“拼接”。</translation>
    </message>
    <message>
        <source>Photos</source>
        <translation>照片</translation>
    </message>
    <message>
        <source>Four photos, lens 0 to lens 3</source>
        <translation>四张照片，镜头 0 到镜头 3</translation>
    </message>
    <message>
        <source>photo of lens %1</source>
        <translation>镜头 %1 的照片</translation>
    </message>
    <message>
        <source>…</source>
        <translation>…</translation>
    </message>
    <message>
        <source>Choose the photo of lens %1</source>
        <translation>选择镜头 %1 的照片</translation>
    </message>
    <message>
        <source>Lens %1</source>
        <translation>镜头 %1</translation>
    </message>
    <message>
        <source>From a folder of four photos…</source>
        <translation>从含有四张照片的文件夹…</translation>
    </message>
    <message>
        <source>Takes the folder&apos;s four photos in name order as lens 0 to lens 3</source>
        <translation>按文件名顺序把文件夹中的四张照片作为镜头 0 到镜头 3</translation>
    </message>
    <message>
        <source>Source list file (four paths separated by &apos;;&apos;)</source>
        <translation>源图像列表文件（四个以 &apos;;&apos; 分隔的路径）</translation>
    </message>
    <message>
        <source>Calibration and output</source>
        <translation>标定与输出</translation>
    </message>
    <message>
        <source>the camera&apos;s calibration file</source>
        <translation>相机的标定文件</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>标定</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>输出</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Level with the camera&apos;s gyro record</source>
        <translation>用相机的陀螺仪记录校正水平</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>饱和度</translation>
    </message>
    <message>
        <source>Stitch</source>
        <translation>拼接</translation>
    </message>
    <message>
        <source>Drag to look around, wheel to zoom.</source>
        <translation>拖动以环视，滚轮缩放。</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>打开文件夹</translation>
    </message>
    <message>
        <source>Look ahead</source>
        <translation>看向前方</translation>
    </message>
    <message>
        <source>Panorama</source>
        <translation>全景图</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Open panorama…</source>
        <translation>打开全景图(&amp;O)…</translation>
    </message>
    <message>
        <source>Shows an existing equirectangular panorama to look around in</source>
        <translation>显示一张已有的等距柱状全景图以便环视</translation>
    </message>
    <message>
        <source>Open &amp;sample</source>
        <translation>打开示例(&amp;S)</translation>
    </message>
    <message>
        <source>Renders the built-in sample rig and fills in every path</source>
        <translation>渲染内置的示例装置并填好所有路径</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>退出(&amp;Q)</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>关于(&amp;A)</translation>
    </message>
    <message>
        <source>About quadpano</source>
        <translation>关于 quadpano</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;quadpano&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;Stitches the four fisheye photos of a four-lens 360° camera into one 8000 × 4000 equirectangular panorama, on the CPU.&lt;/p&gt;&lt;p&gt;In the Panorama tab: drag to look around, use the wheel to zoom, Home to look ahead again.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;quadpano&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;在 CPU 上把四镜头 360° 相机的四张鱼眼照片拼接成一张 8000 × 4000 的等距柱状全景图。&lt;/p&gt;&lt;p&gt;在“全景图”标签页中: 拖动以环视，用滚轮缩放，按 Home 重新看向前方。&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Choose the source list file, or switch to four photos.</source>
        <translation>请选择源图像列表文件，或切换到四张照片。</translation>
    </message>
    <message>
        <source>The source list file %1 does not exist.</source>
        <translation>源图像列表文件 %1 不存在。</translation>
    </message>
    <message>
        <source>Choose the photo of lens %1.</source>
        <translation>请选择镜头 %1 的照片。</translation>
    </message>
    <message>
        <source>These photos do not exist: %1</source>
        <translation>这些照片不存在: %1</translation>
    </message>
    <message>
        <source>Choose the calibration file.</source>
        <translation>请选择标定文件。</translation>
    </message>
    <message>
        <source>The calibration file %1 does not exist.</source>
        <translation>标定文件 %1 不存在。</translation>
    </message>
    <message>
        <source>Choose where to save the panorama.</source>
        <translation>请选择全景图的保存位置。</translation>
    </message>
    <message>
        <source>The output %1 is a folder; give a file name.</source>
        <translation>输出 %1 是文件夹；请给出文件名。</translation>
    </message>
    <message>
        <source>The output folder %1 does not exist.</source>
        <translation>输出文件夹 %1 不存在。</translation>
    </message>
    <message>
        <source>Stitching…</source>
        <translation>正在拼接…</translation>
    </message>
    <message>
        <source>The source list file %1 cannot be read or does not name exactly four photos separated by &apos;;&apos;.</source>
        <translation>源图像列表文件 %1 无法读取，或没有正好列出四张以 &apos;;&apos; 分隔的照片。</translation>
    </message>
    <message>
        <source>Stitching… %1%</source>
        <translation>正在拼接… %1%</translation>
    </message>
    <message>
        <source>Saved %1 in %2 s; opening the view…</source>
        <translation>已在 %2 秒内保存 %1；正在打开视图…</translation>
    </message>
    <message>
        <source>The panorama %1 does not exist.</source>
        <translation>全景图 %1 不存在。</translation>
    </message>
    <message>
        <source>Opening %1…</source>
        <translation>正在打开 %1…</translation>
    </message>
    <message>
        <source>The panorama %1 cannot be opened for viewing.</source>
        <translation>无法打开全景图 %1 进行查看。</translation>
    </message>
    <message>
        <source>%1 is %2 x %3 pixels, not an equirectangular panorama (twice as wide as high).</source>
        <translation>%1 为 %2 x %3 像素，不是等距柱状全景图（宽为高的两倍）。</translation>
    </message>
    <message>
        <source>Not enough memory to show the panorama (%1).</source>
        <translation>内存不足，无法显示全景图（%1）。</translation>
    </message>
    <message>
        <source>Saved %1. Drag to look around, wheel to zoom.</source>
        <translation>已保存 %1。拖动以环视，滚轮缩放。</translation>
    </message>
    <message>
        <source>%1: drag to look around, wheel to zoom.</source>
        <translation>%1: 拖动以环视，滚轮缩放。</translation>
    </message>
    <message>
        <source>Open a panorama</source>
        <translation>打开全景图</translation>
    </message>
    <message>
        <source>Panoramas (*.jpg *.jpeg *.png *.tif *.tiff);;All files (*)</source>
        <translation>全景图 (*.jpg *.jpeg *.png *.tif *.tiff);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Photo of lens %1</source>
        <translation>镜头 %1 的照片</translation>
    </message>
    <message>
        <source>Source list file</source>
        <translation>源图像列表文件</translation>
    </message>
    <message>
        <source>Text files (*.txt);;All files (*)</source>
        <translation>文本文件 (*.txt);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Folder holding the four photos</source>
        <translation>含有四张照片的文件夹</translation>
    </message>
    <message>
        <source>The folder %1 holds %2 photos; it must hold exactly four (taken in name order as lens 0 to lens 3).</source>
        <translation>文件夹 %1 含有 %2 张照片；它必须正好含有四张（按文件名顺序作为镜头 0 到镜头 3）。</translation>
    </message>
    <message>
        <source>Photos taken from %1.</source>
        <translation>照片取自 %1。</translation>
    </message>
    <message>
        <source>Calibration file</source>
        <translation>标定文件</translation>
    </message>
    <message>
        <source>Calibration files (*.pts);;All files (*)</source>
        <translation>标定文件 (*.pts);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Save the panorama as</source>
        <translation>全景图另存为</translation>
    </message>
    <message>
        <source>JPEG pictures (*.jpg *.jpeg)</source>
        <translation>JPEG 图像 (*.jpg *.jpeg)</translation>
    </message>
    <message>
        <source>There is no folder for the sample.</source>
        <translation>没有可存放示例的文件夹。</translation>
    </message>
    <message>
        <source>Rendering the sample rig into %1…</source>
        <translation>正在把示例装置渲染到 %1…</translation>
    </message>
    <message>
        <source>This build has no sample rig (%1).</source>
        <translation>此版本不含示例装置（%1）。</translation>
    </message>
    <message>
        <source>The sample could not be rendered: %1</source>
        <translation>示例无法渲染: %1</translation>
    </message>
    <message>
        <source>Sample rig ready in %1: press Stitch.</source>
        <translation>示例装置已在 %1 中就绪: 请按“拼接”。</translation>
    </message>
    <message>
        <source>Work is still running (a stitch or the sample rig). Quit anyway? A running stitch does not save its panorama.</source>
        <translation>仍有工作在进行（拼接或示例装置）。仍要退出吗？正在进行的拼接不会保存全景图。</translation>
    </message>
    <message>
        <source>&amp;Tools</source>
        <translation>工具(&amp;T)</translation>
    </message>
    <message>
        <source>&amp;Refine calibration…</source>
        <translation>优化标定(&amp;R)…</translation>
    </message>
    <message>
        <source>Corrects the calibration from the overlaps of the chosen photos</source>
        <translation>根据所选照片的重叠区修正标定</translation>
    </message>
    <message>
        <source>source list</source>
        <translation>源图像列表</translation>
    </message>
    <message>
        <source>Save the refined calibration</source>
        <translation>保存优化后的标定</translation>
    </message>
    <message>
        <source>Calibration files (*.pts)</source>
        <translation>标定文件 (*.pts)</translation>
    </message>
    <message>
        <source>%1 is the calibration read; choose another file.</source>
        <translation>%1 是读取的标定文件;请选择其他文件。</translation>
    </message>
    <message>
        <source>Refining the calibration from the photos…</source>
        <translation>正在根据照片优化标定…</translation>
    </message>
    <message>
        <source>The calibration could not be refined: %1</source>
        <translation>无法优化标定:%1</translation>
    </message>
    <message>
        <source>Nothing written: %1</source>
        <translation>未写入任何文件:%1</translation>
    </message>
    <message>
        <source>Calibration refined</source>
        <translation>标定已优化</translation>
    </message>
    <message>
        <source>Wrote %1.</source>
        <translation>已写入 %1。</translation>
    </message>
    <message>
        <source>Refined calibration in use: %1</source>
        <translation>正在使用优化后的标定:%1</translation>
    </message>
    <message>
        <source>none; an image, or a colour such as #303030</source>
        <translation>无；一张图像，或颜色，如 #303030</translation>
    </message>
    <message>
        <source>Nadir patch</source>
        <translation>天底补片</translation>
    </message>
    <message>
        <source>where the panorama is saved (JPEG or TIFF)</source>
        <translation>全景图的保存位置（JPEG 或 TIFF）</translation>
    </message>
    <message>
        <source>8000 × 4000 (full)</source>
        <translation>8000 × 4000（完整）</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>尺寸</translation>
    </message>
    <message>
        <source>JPEG quality</source>
        <translation>JPEG 质量</translation>
    </message>
    <message>
        <source>8 bits per channel</source>
        <translation>每通道 8 位</translation>
    </message>
    <message>
        <source>16 bits per channel</source>
        <translation>每通道 16 位</translation>
    </message>
    <message>
        <source>TIFF depth</source>
        <translation>TIFF 位深</translation>
    </message>
    <message>
        <source>TIFF pictures, 8 or 16 bits (*.tif *.tiff)</source>
        <translation>TIFF 图片，8 位或 16 位 (*.tif *.tiff)</translation>
    </message>
</context>
<context>
    <name>PanoView</name>
    <message>
        <source>The panorama appears here after stitching.</source>
        <translation>拼接完成后全景图显示在这里。</translation>
    </message>
</context>
<context>
    <name>Simulator</name>
    <message>
        <source>cannot write %1: %2</source>
        <translation>无法写入 %1: %2</translation>
    </message>
    <message>
        <source>cannot encode %1: %2</source>
        <translation>无法编码 %1: %2</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 需要一个值</translation>
    </message>
    <message>
        <source>unexpected argument &apos;%1&apos;</source>
        <translation>多余的参数 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>%1 &apos;%2&apos;: expected %3</source>
        <translation>%1 &apos;%2&apos;: 应为%3</translation>
    </message>
    <message>
        <source>four comma-separated angles in degrees</source>
        <translation>四个以逗号分隔的角度（度）</translation>
    </message>
    <message>
        <source>an angle in degrees</source>
        <translation>一个角度（度）</translation>
    </message>
    <message>
        <source>three comma-separated coefficients a,b,c</source>
        <translation>三个以逗号分隔的系数 a,b,c</translation>
    </message>
    <message>
        <source>x,y in photo pixels</source>
        <translation>以照片像素计的 x,y</translation>
    </message>
    <message>
        <source>a distance in metres</source>
        <translation>一个距离（米）</translation>
    </message>
    <message>
        <source>a whole number from 0 to 4294967295</source>
        <translation>0 到 4294967295 之间的整数</translation>
    </message>
    <message>
        <source>eight two-digit hexadecimal numbers HH,HH,HH,HH,HH,HH,HH,HH</source>
        <translation>八个两位十六进制数 HH,HH,HH,HH,HH,HH,HH,HH</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>未知选项 %1</translation>
    </message>
    <message>
        <source>the angles of lens %1 are not finite</source>
        <translation>镜头 %1 的角度不是有限的数</translation>
    </message>
    <message>
        <source>--fov %1 is outside (0, 360)</source>
        <translation>--fov %1 不在 (0, 360) 之内</translation>
    </message>
    <message>
        <source>the radial coefficients are not finite</source>
        <translation>径向系数不是有限的数</translation>
    </message>
    <message>
        <source>photo size %1 x %2 is outside %3..%4</source>
        <translation>照片尺寸 %1 x %2 不在 %3..%4 之内</translation>
    </message>
    <message>
        <source>panorama size %1 x %2 is outside %3..%4</source>
        <translation>全景图尺寸 %1 x %2 不在 %3..%4 之内</translation>
    </message>
    <message>
        <source>--shift %1,%2 is not within the photo</source>
        <translation>--shift %1,%2 不在照片之内</translation>
    </message>
    <message>
        <source>--offset %1 is outside 0..0.25 m</source>
        <translation>--offset %1 不在 0..0.25 米之内</translation>
    </message>
    <message>
        <source>orientation record &apos;%1&apos; is not HH,HH,HH,HH,HH,HH,HH,HH</source>
        <translation>姿态记录 &apos;%1&apos; 不是 HH,HH,HH,HH,HH,HH,HH,HH 形式</translation>
    </message>
    <message>
        <source>the folder %1 contains &apos;;&apos;, which the source list cannot hold</source>
        <translation>文件夹 %1 含有 &apos;;&apos;，源图像列表无法容纳</translation>
    </message>
    <message>
        <source>cannot create the folder %1</source>
        <translation>无法创建文件夹 %1</translation>
    </message>
    <message>
        <source>not enough memory for a %1 x %2 panorama</source>
        <translation>内存不足，放不下 %1 x %2 的全景图</translation>
    </message>
    <message>
        <source>not enough memory for a %1 x %2 photo</source>
        <translation>内存不足，放不下 %1 x %2 的照片</translation>
    </message>
    <message>
        <source>four comma-separated gains</source>
        <translation>四个以逗号分隔的增益</translation>
    </message>
    <message>
        <source>the fall-off at the rim, 0 to 0.9</source>
        <translation>边缘处的暗化，0 到 0.9</translation>
    </message>
    <message>
        <source>--gains: gain %1 of lens %2 is outside 0.1..10</source>
        <translation>--gains: 镜头 %2 的增益 %1 超出 0.1..10</translation>
    </message>
    <message>
        <source>--vignette %1 is outside 0..0.9</source>
        <translation>--vignette %1 超出 0..0.9</translation>
    </message>
    <message>
        <source>a size from 0 to 5 (1: up to 1 degree, 1.5 % field of view, 6 pixels)</source>
        <translation>0 到 5 之间的大小(1:最多 1 度、1.5% 视场、6 像素)</translation>
    </message>
    <message>
        <source>  --perturb SIZE     write rig.pts with seeded errors of up to SIZE degrees on each lens&apos;s angles,
                     1.5 x SIZE % field of view and 6 x SIZE pixels of centre (the truth in rig.true.pts)
</source>
        <translation>  --perturb SIZE     在 rig.pts 中写入按种子生成的误差:每个镜头的角度最多 SIZE 度,
                     视场 1.5 x SIZE %,中心 6 x SIZE 像素(真实值在 rig.true.pts 中)
</translation>
    </message>
    <message>
        <source>courtyard or room</source>
        <translation>courtyard 或 room</translation>
    </message>
    <message>
        <source>  --yaws A,B,C,D     yaw of lenses 0-3 in degrees (default -135,-45,45,135)
  --pitches A,B,C,D  pitch of lenses 0-3 in degrees (default 0,0,0,0)
  --rolls A,B,C,D    roll of lenses 0-3 in degrees (default 0,0,0,0)
  --fov DEGREES      field of view of the fisheye circle (default 200)
  --radial A,B,C     radial polynomial coefficients of t^4, t^3, t^2 (default 0,0,0)
  --shift X,Y        shift of the circle centre in photo pixels (default 0,0)
  --offset METRES    distance of each lens from the rig centre along its axis (default 0.03; 0 = no parallax)
  --size WxH         photo size (default 4608x3456)
  --pano WxH         size of the true panorama truth.png (default 8000x4000)
  --seed N           scene variation (default 1)
  --scene NAME       courtyard (open sky, default) or room (low ceiling and floor close to the rig)
  --gains A,B,C,D    brightness gain of lenses 0-3 (default 1,1,1,1; truth.png stays ungained)
  --vignette K       radial fall-off: photos darkened by K * (r / R)^2, K at the rim (default 0)
  --record HH,...    orientation record (eight hex pairs) written into lens0.jpg; the rig is turned to match
</source>
        <translation>  --yaws A,B,C,D     镜头 0-3 的偏航角，单位为度（默认 -135,-45,45,135）
  --pitches A,B,C,D  镜头 0-3 的俯仰角，单位为度（默认 0,0,0,0）
  --rolls A,B,C,D    镜头 0-3 的横滚角，单位为度（默认 0,0,0,0）
  --fov DEGREES      鱼眼圆的视场（默认 200）
  --radial A,B,C     t^4、t^3、t^2 的径向多项式系数（默认 0,0,0）
  --shift X,Y        圆心的偏移，以照片像素计（默认 0,0）
  --offset METRES    各镜头沿其光轴到装置中心的距离（默认 0.03；0 = 无视差）
  --size WxH         照片尺寸（默认 4608x3456）
  --pano WxH         真实全景图 truth.png 的尺寸（默认 8000x4000）
  --seed N           场景变化（默认 1）
  --scene NAME       courtyard（露天庭院，默认）或 room（天花板低、地板离相机近的房间）
  --gains A,B,C,D    镜头 0-3 的亮度增益（默认 1,1,1,1；truth.png 不受增益影响）
  --vignette K       径向暗角: 照片乘以 1 - K * (r / R)^2，K 为边缘处的暗化（默认 0）
  --record HH,...    写入 lens0.jpg 的姿态记录（八个十六进制对）；装置随之转动
</translation>
    </message>
</context>
<context>
    <name>quadpano</name>
    <message>
        <source>usage: quadpano calib show FILE.pts              print a calibration file as JSON
       quadpano calib write JSON OUT.pts         write a calibration file from JSON
       quadpano calib import FILE.pto OUT.pts    take the calibration from a Hugin project
       quadpano calib export FILE.pts OUT.pto [--photo-size WxH] [--pano-size WxH]
                                 [IMAGE0 IMAGE1 IMAGE2 IMAGE3]
                                                 write a Hugin project of the four lenses

The JSON holds {&quot;lenses&quot;: [four objects with yaw, roll, pitch, fov, radialA, radialB,
radialC, shiftX, shiftY, cropLeft, cropRight, cropTop, cropBottom, calibWidth, calibHeight]}.

A Hugin project converts both ways exactly when its four images are circular
fisheyes (f2) with v, a, b, c, d, e, y, p, r and the crop S; the images are lens 0
to lens 3 in project order. Export writes the photos as lens0.jpg ... lens3.jpg of
lens 0&apos;s calibration size and an 8000 x 4000 panorama unless told otherwise.
</source>
        <translation>用法: quadpano calib show FILE.pts              以 JSON 显示标定文件
      quadpano calib write JSON OUT.pts         由 JSON 写出标定文件
      quadpano calib import FILE.pto OUT.pts    从 Hugin 项目取得标定
      quadpano calib export FILE.pts OUT.pto [--photo-size WxH] [--pano-size WxH]
                                [IMAGE0 IMAGE1 IMAGE2 IMAGE3]
                                                写出四个镜头的 Hugin 项目

JSON 的内容为 {&quot;lenses&quot;: [四个对象，含 yaw, roll, pitch, fov, radialA, radialB,
radialC, shiftX, shiftY, cropLeft, cropRight, cropTop, cropBottom, calibWidth, calibHeight]}。

当 Hugin 项目的四张图像都是带有 v, a, b, c, d, e, y, p, r 和裁剪 S 的圆形鱼眼（f2）时，
可以双向精确转换；各图像按项目中的顺序为镜头 0 到镜头 3。除非另行指定，导出时照片
写为 lens0.jpg ... lens3.jpg，尺寸为镜头 0 的标定尺寸，全景图为 8000 x 4000。
</translation>
    </message>
    <message>
        <source>quadpano calib: %1 (see &apos;quadpano calib --help&apos;)</source>
        <translation>quadpano calib: %1（参见 &apos;quadpano calib --help&apos;）</translation>
    </message>
    <message>
        <source>quadpano calib: warning: %1: %2</source>
        <translation>quadpano calib: 警告: %1: %2</translation>
    </message>
    <message>
        <source>%1 lenses, a calibration file holds 4</source>
        <translation>%1 个镜头，标定文件含有 4 个</translation>
    </message>
    <message>
        <source>lens %1: %2</source>
        <translation>镜头 %1: %2</translation>
    </message>
    <message>
        <source>quadpano calib: %1 is the %2; it would be overwritten</source>
        <translation>quadpano calib: %1 就是%2，会被覆盖</translation>
    </message>
    <message>
        <source>input</source>
        <translation>输入文件</translation>
    </message>
    <message>
        <source>JSON input</source>
        <translation>JSON 输入文件</translation>
    </message>
    <message>
        <source>Hugin project read</source>
        <translation>所读的 Hugin 项目</translation>
    </message>
    <message>
        <source>%1 needs WxH</source>
        <translation>%1 需要 WxH</translation>
    </message>
    <message>
        <source>%1 expects WxH, such as 4608x3456, not &apos;%2&apos;</source>
        <translation>%1 需要 WxH，例如 4608x3456，而不是 &apos;%2&apos;</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos;</source>
        <translation>未知选项 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>export takes FILE.pts OUT.pto and optionally the four photo names</source>
        <translation>export 需要 FILE.pts OUT.pto，以及可选的四个照片名</translation>
    </message>
    <message>
        <source>quadpano calib: %1 is the calibration read; it would be overwritten</source>
        <translation>quadpano calib: %1 就是所读的标定文件，会被覆盖</translation>
    </message>
    <message>
        <source>usage: quadpano demo [-o FILE] [--resample KIND] [--timings] [--quiet]

Renders the built-in sample rig (four 4608 x 3456 fisheye photos of a
procedural courtyard and their calibration file) into the folder
quadpano-sample/ of the current directory, then stitches it.
The rendered sample is kept and reused by the next run; delete the folder
to render it again.

  -o, --output FILE   the panorama to write (default pano.jpg)
  --resample KIND     cubic (default), linear or nearest (the classic arithmetic)
  --timings           print each step&apos;s wall time and the peak memory
  --quiet             no progress display
  -h, --help          this text

exit status: 0 written, 2 usage, 3 sample not rendered or refused, 4 stitch failed,
5 output not written
</source>
        <translation>用法: quadpano demo [-o FILE] [--resample KIND] [--timings] [--quiet]

把内置的示例装置（一个程序生成的庭院的四张 4608 x 3456 鱼眼照片及其标定文件）
渲染到当前目录的 quadpano-sample/ 文件夹中，然后拼接。
渲染好的示例会保留下来供下次运行使用；删除该文件夹即可重新渲染。

  -o, --output FILE   要写出的全景图（默认 pano.jpg）
  --resample KIND     cubic（默认）、linear 或 nearest（经典算法）
  --timings           显示每一步的耗时和内存峰值
  --quiet             不显示进度
  -h, --help          本说明

退出状态: 0 已写出，2 用法错误，3 示例未渲染或输入被拒绝，4 拼接失败，
5 输出未写入
</translation>
    </message>
    <message>
        <source>quadpano demo: %1 (see &apos;quadpano demo --help&apos;)</source>
        <translation>quadpano demo: %1（参见 &apos;quadpano demo --help&apos;）</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 需要一个值</translation>
    </message>
    <message>
        <source>--resample expects nearest, linear or cubic</source>
        <translation>--resample 需要 nearest、linear 或 cubic</translation>
    </message>
    <message>
        <source>unexpected argument &apos;%1&apos;</source>
        <translation>多余的参数 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>rendering the sample rig into %1/ ...</source>
        <translation>正在把示例装置渲染到 %1/ ...</translation>
    </message>
    <message>
        <source>quadpano: input refused: cannot render the sample rig: %1</source>
        <translation>quadpano: 输入被拒绝: 无法渲染示例装置: %1</translation>
    </message>
    <message>
        <source>render sample</source>
        <translation>渲染示例</translation>
    </message>
    <message>
        <source>using the sample rig in %1/</source>
        <translation>使用 %1/ 中的示例装置</translation>
    </message>
    <message>
        <source>quadpano: --log needs a file</source>
        <translation>quadpano: --log 需要一个文件</translation>
    </message>
    <message>
        <source>quadpano: unknown command &apos;%1&apos;</source>
        <translation>quadpano: 未知命令 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>usage: quadpano simulate --out DIR [options]

Renders the built-in sample rig: four fisheye photos lens0.jpg ... lens3.jpg, their
calibration file rig.pts, the source list sources.txt and the true panorama truth.png.

options:
  --out DIR          folder to write into (created when missing)
</source>
        <translation>用法: quadpano simulate --out DIR [选项]

渲染内置的示例装置: 四张鱼眼照片 lens0.jpg ... lens3.jpg、它们的标定文件 rig.pts、
源图像列表 sources.txt 和真实全景图 truth.png。

选项:
  --out DIR          写入的文件夹（不存在时创建）
</translation>
    </message>
    <message>
        <source>  --help             show this text</source>
        <translation>  --help             显示本说明</translation>
    </message>
    <message>
        <source>quadpano simulate: --out needs a folder</source>
        <translation>quadpano simulate: --out 需要一个文件夹</translation>
    </message>
    <message>
        <source>quadpano simulate: --out DIR is required (&apos;quadpano simulate --help&apos; for the options)</source>
        <translation>quadpano simulate: 必须给出 --out DIR（选项见 &apos;quadpano simulate --help&apos;）</translation>
    </message>
    <message>
        <source>wrote lens0.jpg ... lens3.jpg (%1 x %2), rig.pts, sources.txt and truth.png (%3 x %4) to %5</source>
        <translation>已把 lens0.jpg ... lens3.jpg（%1 x %2）、rig.pts、sources.txt 和 truth.png（%3 x %4）写入 %5</translation>
    </message>
    <message>
        <source>took %1 s (rendering the truth %2 s, the photos %3 s)</source>
        <translation>用时 %1 秒（渲染真实全景图 %2 秒，照片 %3 秒）</translation>
    </message>
    <message>
        <source>quadpano stitch: %1 (see &apos;quadpano stitch --help&apos;)</source>
        <translation>quadpano stitch: %1（参见 &apos;quadpano stitch --help&apos;）</translation>
    </message>
    <message>
        <source>--saturation expects a number from -1 to 1, not &apos;%1&apos;</source>
        <translation>--saturation 需要 -1 到 1 之间的数，而不是 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--resample expects nearest, linear or cubic, not &apos;%1&apos;</source>
        <translation>--resample 需要 nearest、linear 或 cubic，而不是 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--calib FILE is required</source>
        <translation>必须给出 --calib FILE</translation>
    </message>
    <message>
        <source>give either --sources FILE or four photos, not both</source>
        <translation>请给出 --sources FILE 或四张照片，不要同时给出</translation>
    </message>
    <message>
        <source>no photos: give four photos or --sources FILE</source>
        <translation>没有照片: 请给出四张照片或 --sources FILE</translation>
    </message>
    <message>
        <source>four photos are needed, %1 given</source>
        <translation>需要四张照片，给出了 %1 张</translation>
    </message>
    <message>
        <source>done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>up to %1%</source>
        <translation>到 %1%</translation>
    </message>
    <message>
        <source>progress: %1% (%2 done, %3 s)</source>
        <translation>进度: %1%（%2 完成，%3 秒）</translation>
    </message>
    <message>
        <source>step</source>
        <translation>步骤</translation>
    </message>
    <message>
        <source>wall time</source>
        <translation>耗时</translation>
    </message>
    <message>
        <source>total</source>
        <translation>总计</translation>
    </message>
    <message>
        <source>peak memory</source>
        <translation>内存峰值</translation>
    </message>
    <message>
        <source>stitch failed</source>
        <translation>拼接失败</translation>
    </message>
    <message>
        <source>output not written</source>
        <translation>输出未写入</translation>
    </message>
    <message>
        <source>input refused</source>
        <translation>输入被拒绝</translation>
    </message>
    <message>
        <source>quadpano: warning: the panorama will not be levelled: %1</source>
        <translation>quadpano: 警告: 全景图将不会校正水平: %1</translation>
    </message>
    <message>
        <source>%1 is missing after the stitch</source>
        <translation>拼接后 %1 不存在</translation>
    </message>
    <message>
        <source>wrote %1 (%2 x %3)</source>
        <translation>已写出 %1（%2 x %3）</translation>
    </message>
    <message>
        <source>fall-off as fixed in %1</source>
        <translation>暗角取自 %1</translation>
    </message>
    <message>
        <source>lens %1 exposure: gains %2 %3 %4 (red, green, blue), %5 % darker at the rim</source>
        <translation>镜头 %1 曝光: 增益 %2 %3 %4（红、绿、蓝），边缘暗 %5 %</translation>
    </message>
    <message>
        <source>exposure matched on %1 block pairs: median difference %2 % before, %3 % after</source>
        <translation>曝光匹配使用了 %1 对图块: 差异中位数匹配前 %2 %，匹配后 %3 %</translation>
    </message>
    <message>
        <source>no fall-off was estimated for %1 (it needs the sharp stitch and enough overlap)</source>
        <translation>未能为 %1 估计暗角（需要锐利拼接和足够的重叠区）</translation>
    </message>
    <message>
        <source>wrote %1</source>
        <translation>已写出 %1</translation>
    </message>
    <message>
        <source>quadpano batch: %1 (see &apos;quadpano batch --help&apos;)</source>
        <translation>quadpano batch: %1（参见 &apos;quadpano batch --help&apos;）</translation>
    </message>
    <message>
        <source>[%1] %2/%3 shots  %4: %5  time left %6</source>
        <translation>[%1] %2/%3 个镜头组  %4: %5  剩余时间 %6</translation>
    </message>
    <message>
        <source>%1: written (%2 s)</source>
        <translation>%1: 已写出（%2 秒）</translation>
    </message>
    <message>
        <source>%1: skipped, already written</source>
        <translation>%1: 已跳过，早已写出</translation>
    </message>
    <message>
        <source>%1: failed: %2: %3</source>
        <translation>%1: 失败: %2: %3</translation>
    </message>
    <message>
        <source>quadpano: warning: %1</source>
        <translation>quadpano: 警告: %1</translation>
    </message>
    <message>
        <source>batch: %1 shots: %2 written, %3 skipped (already written), %4 failed in %5</source>
        <translation>批处理: %1 个镜头组: %2 个已写出，%3 个已跳过（早已写出），%4 个失败，用时 %5</translation>
    </message>
    <message>
        <source>report: %1</source>
        <translation>报告: %1</translation>
    </message>
    <message>
        <source>%1 s per written shot, peak memory %2 MiB</source>
        <translation>每个写出的镜头组 %1 秒，内存峰值 %2 MiB</translation>
    </message>
    <message>
        <source>%1: lens %2: %3</source>
        <translation>%1: 镜头 %2: %3</translation>
    </message>
    <message>
        <source>no INPUT: give a folder of shot folders or a manifest</source>
        <translation>没有 INPUT: 请给出一个包含各镜头组文件夹的文件夹或一个清单文件</translation>
    </message>
    <message>
        <source>one INPUT is needed, %1 given</source>
        <translation>需要一个 INPUT，给出了 %1 个</translation>
    </message>
    <message>
        <source>-o OUTDIR is required</source>
        <translation>必须给出 -o OUTDIR</translation>
    </message>
    <message>
        <source>%1 holds no shots</source>
        <translation>%1 中没有镜头组</translation>
    </message>
    <message>
        <source>cannot create the folder %1</source>
        <translation>无法创建文件夹 %1</translation>
    </message>
    <message>
        <source>source list</source>
        <translation>源图像列表</translation>
    </message>
    <message>
        <source>%1 holds %2 photos; a shot needs four (or a sources.txt naming them)</source>
        <translation>%1 中有 %2 张照片；一个镜头组需要四张（或一个列出它们的 sources.txt）</translation>
    </message>
    <message>
        <source>not a JSON object with &quot;photos&quot; and &quot;output&quot;</source>
        <translation>不是含有 &quot;photos&quot; 和 &quot;output&quot; 的 JSON 对象</translation>
    </message>
    <message>
        <source>&quot;output&quot; must be a file name</source>
        <translation>&quot;output&quot; 必须是一个文件名</translation>
    </message>
    <message>
        <source>&quot;photos&quot; must be a list of four photo paths</source>
        <translation>&quot;photos&quot; 必须是四个照片路径的列表</translation>
    </message>
    <message>
        <source>%1 photos given; a shot needs four</source>
        <translation>给出了 %1 张照片；一个镜头组需要四张</translation>
    </message>
    <message>
        <source>manifest</source>
        <translation>清单文件</translation>
    </message>
    <message>
        <source>line %1</source>
        <translation>第 %1 行</translation>
    </message>
    <message>
        <source>%1 line %2: %3</source>
        <translation>%1 第 %2 行: %3</translation>
    </message>
    <message>
        <source>--shard expects K/N with 0 &lt;= K &lt; N (for example 0/3), not &apos;%1&apos;</source>
        <translation>--shard 需要 K/N，且 0 &lt;= K &lt; N（例如 0/3），而不是 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>the output name is empty</source>
        <translation>输出文件名为空</translation>
    </message>
    <message>
        <source>the output name &apos;%1&apos; must be a plain file name inside the output folder (no folder, not hidden)</source>
        <translation>输出文件名 &apos;%1&apos; 必须是输出文件夹中的普通文件名（不含文件夹，不是隐藏文件）</translation>
    </message>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 不存在</translation>
    </message>
    <message>
        <source>the output name &apos;%1&apos; is already used by shot %2 of the batch</source>
        <translation>输出文件名 &apos;%1&apos; 已被本批处理的第 %2 个镜头组使用</translation>
    </message>
    <message>
        <source>usage: quadpano &lt;command&gt; [options]

commands:
  stitch     stitch four fisheye photos into an equirectangular panorama
  batch      stitch many shots of one camera: resumable, failures isolated, shardable
  demo       render the built-in sample rig and stitch it to pano.jpg
  simulate   render the built-in sample rig: four photos, calibration, truth
  calib      show, write, import (Hugin .pto) or export a calibration file

&apos;quadpano &lt;command&gt; --help&apos; describes a command; &apos;quadpano --version&apos; prints the version.

  --log FILE   write the log to FILE (default $XDG_STATE_HOME/quadpano/cpu.log.txt,
               that is ~/.local/state/quadpano/cpu.log.txt); any command takes it
</source>
        <translation>用法: quadpano &lt;命令&gt; [选项]

命令:
  stitch     把四张鱼眼照片拼接成一张等距柱状全景图
  batch      拼接同一相机的多个镜头组: 可续做、失败互不影响、可分片
  demo       渲染内置的示例装置并拼接为 pano.jpg
  simulate   渲染内置的示例装置: 四张照片、标定文件、真实全景图
  calib      显示、写出、导入（Hugin .pto）或导出标定文件

&apos;quadpano &lt;命令&gt; --help&apos; 说明一个命令；&apos;quadpano --version&apos; 显示版本。

  --log FILE   把日志写入 FILE（默认 $XDG_STATE_HOME/quadpano/cpu.log.txt，
               即 ~/.local/state/quadpano/cpu.log.txt）；所有命令都接受此选项
</translation>
    </message>
    <message>
        <source>the photos could not be decoded</source>
        <translation>无法解码这些照片</translation>
    </message>
    <message>
        <source>cannot write %1: it is %2, an input of the batch; it would be overwritten</source>
        <translation>无法写入 %1: 它是批处理的输入 %2；写入会覆盖它</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>无法写入 %1: %2</translation>
    </message>
    <message>
        <source>cannot write to standard output: %1</source>
        <translation>无法写入标准输出: %1</translation>
    </message>
    <message>
        <source>quadpano simulate: these options make a calibration that cannot be read back: lens %1: %2</source>
        <translation>quadpano simulate: 这些选项生成的标定无法被读回: 镜头 %1: %2</translation>
    </message>
    <message>
        <source>
&apos;quadpano calib refine&apos; corrects a calibration from the photos&apos; overlaps
(see &apos;quadpano calib refine --help&apos;).
</source>
        <translation>
&apos;quadpano calib refine&apos; 根据照片的重叠区修正标定
(参见 &apos;quadpano calib refine --help&apos;)。
</translation>
    </message>
    <message>
        <source>usage: quadpano calib refine --calib RIG.pts (PHOTO0 PHOTO1 PHOTO2 PHOTO3 | --sources FILE | --shots DIR)
                             -o REFINED.pts [--json REPORT.json]

Corrects a calibration that no longer fits the camera (seams with steps after a knock,
a temperature change or a firmware update) from the photos themselves: points are
matched where neighbouring lenses overlap, and each lens&apos;s angles, field of view and
centre are adjusted until the matches agree. The rig as a whole keeps its orientation.
Shots with much detail near the seams and above and below the camera work best;
--shots pools several shots (a folder of shot folders, as batch reads it).

The refined file is written only when it is better; otherwise the command says why
(too few matches, a worse or unstable solution) and exits with 3.

options:
  --calib FILE       the current calibration
  --sources FILE     a source information file naming the four photos
  --shots DIR        a folder of shot folders (sources.txt or four photos each)
  -o, --output FILE  the refined calibration to write
  --json FILE        also write the report as JSON
</source>
        <translation>用法:quadpano calib refine --calib RIG.pts (PHOTO0 PHOTO1 PHOTO2 PHOTO3 | --sources FILE | --shots DIR)
                             -o REFINED.pts [--json REPORT.json]

当标定不再适合相机时(受到撞击、温度变化或固件更新后接缝出现错位),
根据照片本身修正标定:在相邻镜头的重叠区匹配特征点,并调整每个镜头的
角度、视场和中心,直到匹配点一致。整个相机的朝向保持不变。
接缝附近以及相机上方和下方细节丰富的拍摄效果最好;
--shots 汇集多次拍摄(拍摄文件夹组成的文件夹,与 batch 的读取方式相同)。

只有在更好时才写入优化后的文件;否则命令说明原因
(匹配点太少、解更差或不稳定)并以 3 退出。

选项:
  --calib FILE       当前的标定
  --sources FILE     列出四张照片的源信息文件
  --shots DIR        拍摄文件夹组成的文件夹(每个含 sources.txt 或四张照片)
  -o, --output FILE  要写入的优化后标定
  --json FILE        同时以 JSON 写出报告
</translation>
    </message>
    <message>
        <source>quadpano calib refine: %1 (see &apos;quadpano calib refine --help&apos;)</source>
        <translation>quadpano calib refine:%1(参见 &apos;quadpano calib refine --help&apos;)</translation>
    </message>
    <message>
        <source>%1 given twice</source>
        <translation>%1 给出了两次</translation>
    </message>
    <message>
        <source>-o REFINED.pts is required</source>
        <translation>需要 -o REFINED.pts</translation>
    </message>
    <message>
        <source>give the photos one way: four photos, --sources FILE or --shots DIR</source>
        <translation>请只用一种方式给出照片:四张照片、--sources FILE 或 --shots DIR</translation>
    </message>
    <message>
        <source>%1 photos given; a shot has four</source>
        <translation>给出了 %1 张照片;一次拍摄有四张</translation>
    </message>
    <message>
        <source>quadpano calib refine: shot %1 left out: %2</source>
        <translation>quadpano calib refine:已跳过拍摄 %1:%2</translation>
    </message>
    <message>
        <source>quadpano calib refine: %1 holds no usable shot</source>
        <translation>quadpano calib refine:%1 中没有可用的拍摄</translation>
    </message>
    <message>
        <source>quadpano calib refine: %1 is the calibration read; it would be overwritten</source>
        <translation>quadpano calib refine:%1 是读取的标定文件;它会被覆盖</translation>
    </message>
    <message>
        <source>quadpano calib refine: nothing written: %1</source>
        <translation>quadpano calib refine:未写入任何文件:%1</translation>
    </message>
    <message>
        <source>rig.pts is perturbed (--perturb %1, seed %2); the true calibration is rig.true.pts</source>
        <translation>rig.pts 已加入扰动(--perturb %1,种子 %2);真实标定为 rig.true.pts</translation>
    </message>
    <message>
        <source>Calibration file error</source>
        <translation>标定文件错误</translation>
    </message>
    <message>
        <source>calibration file %1: %2</source>
        <translation>标定文件 %1: %2</translation>
    </message>
    <message>
        <source>Source image file error</source>
        <translation>源图像文件错误</translation>
    </message>
    <message>
        <source>%1 source paths given, 4 needed</source>
        <translation>给出了 %1 个源图像路径，需要 4 个</translation>
    </message>
    <message>
        <source>Output file error</source>
        <translation>输出文件错误</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>the stitch needs about %1 MiB, this machine (or the process&apos;s limit) leaves %2 MiB</source>
        <translation>拼接需要约 %1 MiB，本机（或进程的限制）只剩 %2 MiB</translation>
    </message>
    <message>
        <source>Output file could not be written</source>
        <translation>输出文件写入失败</translation>
    </message>
    <message>
        <source>Stitching failed</source>
        <translation>拼接失败</translation>
    </message>
    <message>
        <source>--nadir-size expects an angle in degrees above 0 and below 180, not &apos;%1&apos;</source>
        <translation>--nadir-size 需要大于 0 且小于 180 的角度（度），而不是 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>usage: quadpano stitch --calib FILE (--sources FILE | IMAGE0 IMAGE1 IMAGE2 IMAGE3) [options]

Stitches the four fisheye photos of the camera (lens 0 to lens 3, in the order
they follow each other around the camera) into one equirectangular panorama:
8000 x 4000 unless --size says otherwise, a JPEG or a TIFF as the output&apos;s name
ends (.jpg, .jpeg, .tif, .tiff). Progress and warnings go to standard error.

  --calib FILE        the camera&apos;s calibration file (388 bytes)
  --sources FILE      a text file naming the four photos, separated by &apos;;&apos;
                      (relative paths are taken from the current folder)
  -o, --output FILE   the panorama to write (default pano.jpg)
  --gyro              level the panorama with the orientation record of photo 0
  --saturation X      change the colour saturation by X, from -1 to 1 (default 0)
  --nadir-patch IMAGE lay IMAGE (or a colour #RRGGBB) as a round disc over the nadir
  --nadir-size DEG    angular diameter of that disc (default 30)
  --quality N         JPEG quality, 1 to 100 (default 95)
  --size WxH          the panorama&apos;s size, twice as wide as high, from 512x256
                      to 8000x4000 (default 8000x4000)
  --depth 8|16        bits per channel of a TIFF output (.tif, .tiff; default 8)
  --resample KIND     how pixels are resampled: cubic (default), linear, or
                      nearest (the classic arithmetic, bit for bit)
  --no-flow           do not align the overlaps by optical flow
  --no-seam-search    keep the seams straight instead of routing them where
                      the lenses agree
  --no-exposure       do not match the lenses&apos; brightness and colour
  --no-vignetting     do not correct the lenses&apos; fall-off towards the rim
  --save-vignetting   keep the fall-off this shot shows in CALIB&apos;s sidecar
                      (rig.pts -&gt; rig.vignetting.json); later stitches use it
                      instead of estimating it
  --timings           print each step&apos;s wall time and the peak memory
  --quiet             no progress display and no warnings on the console (the
                      log file keeps them)
  -h, --help          this text

The projection tables are written once to the per-user cache folder
(~/.cache/quadpano) and reused.

exit status: 0 written, 2 usage, 3 input refused, 4 stitch failed, 5 output not written
</source>
        <translation>用法: quadpano stitch --calib FILE (--sources FILE | IMAGE0 IMAGE1 IMAGE2 IMAGE3) [选项]

把相机的四张鱼眼照片（镜头 0 到镜头 3，按它们在相机上依次排列的顺序）
拼接成一张等距柱状全景图: 除非 --size 另行指定，尺寸为 8000 x 4000；按输出
文件名的后缀（.jpg、.jpeg、.tif、.tiff）写成 JPEG 或 TIFF。进度和警告输出到标准错误。

  --calib FILE        相机的标定文件（388 字节）
  --sources FILE      列出四张照片的文本文件，以 &apos;;&apos; 分隔
                      （相对路径从当前文件夹算起）
  -o, --output FILE   要写出的全景图（默认 pano.jpg）
  --gyro              用照片 0 的姿态记录校正全景图的水平
  --saturation X      把色彩饱和度改变 X，取值 -1 到 1（默认 0）
  --nadir-patch IMAGE 把 IMAGE（或颜色 #RRGGBB）作为圆盘铺在天底
  --nadir-size DEG    该圆盘的角直径（默认 30）
  --quality N         JPEG 质量，1 到 100（默认 95）
  --size WxH          全景图的尺寸，宽是高的两倍，从 512x256
                      到 8000x4000（默认 8000x4000）
  --depth 8|16        TIFF 输出每通道的位数（.tif、.tiff；默认 8）
  --resample KIND     像素重采样方式: cubic（默认）、linear 或
                      nearest（经典算法，逐位相同）
  --no-flow           不用光流对齐重叠区
  --no-seam-search    接缝保持笔直，不沿镜头一致之处绕行
  --no-exposure       不匹配各镜头的亮度和颜色
  --no-vignetting     不校正镜头向边缘的暗角
  --save-vignetting   把本次拍摄测得的暗角保存到标定文件旁的附属文件
                      （rig.pts -&gt; rig.vignetting.json）；之后的拼接直接使用它，
                      不再估计
  --timings           显示每一步的耗时和内存峰值
  --quiet             不显示进度，控制台上也不显示警告（日志文件中
                      仍保留）
  -h, --help          本说明

投影映射表只写一次，存放在用户自己的缓存文件夹（~/.cache/quadpano）中并重复使用。

退出状态: 0 已写出，2 用法错误，3 输入被拒绝，4 拼接失败，5 输出未写入
</translation>
    </message>
    <message>
        <source>[%1] %2%  %3, %4 left  %5</source>
        <translation>[%1] %2%  %3，剩余 %4  %5</translation>
    </message>
    <message>
        <source>--quality expects a whole number from 1 to 100, not &apos;%1&apos;</source>
        <translation>--quality 需要 1 到 100 的整数，而不是 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--size expects WIDTHxHEIGHT (for example 4096x2048), not &apos;%1&apos;</source>
        <translation>--size 需要 宽x高（例如 4096x2048），而不是 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>--depth expects 8 or 16, not &apos;%1&apos;</source>
        <translation>--depth 需要 8 或 16，而不是 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>quadpano: error: %1</source>
        <translation>quadpano: 错误: %1</translation>
    </message>
    <message>
        <source>usage: quadpano batch --calib FILE INPUT -o OUTDIR [options]

Stitches many shots taken with one calibration, in one process: the lens tables
and buffers are set up once, and the next shot&apos;s photos are decoded while the
current one stitches.

INPUT is either
  a folder of shot folders: each sub-folder holds one shot&apos;s four photos (lens
  order = sorted file names) or a sources.txt naming them, and is written to
  OUTDIR/&lt;sub-folder&gt;.jpg (.tif with --depth 16); or
  a manifest: one JSON object per line,
    {&quot;photos&quot;: [&quot;lens0.jpg&quot;, &quot;lens1.jpg&quot;, &quot;lens2.jpg&quot;, &quot;lens3.jpg&quot;], &quot;output&quot;: &quot;shot1.jpg&quot;}
  (relative photo paths from the manifest&apos;s folder; the output a plain file name,
  a JPEG or a TIFF as it ends: .jpg, .tif).

A shot whose panorama is already in OUTDIR is skipped, so a batch that was
interrupted is finished by running it again. A shot that fails (a missing or
broken photo) is reported and the batch goes on. OUTDIR/batch-report.json
(batch-report-K-of-N.json with --shard) says what happened to each shot.
Progress and warnings go to standard error.

  --calib FILE        the camera&apos;s calibration file (388 bytes)
  -o, --output DIR    the folder for the panoramas and the report (created)
  --force             stitch again shots whose panorama already exists
  --shard K/N         only shot i with i mod N = K (K from 0 to N-1): N workers
                      given 0/N ... N-1/N cover the batch exactly once
  --list              print this worker&apos;s shots (index, done|todo|bad, output)
                      and stop
  --gyro, --saturation X, --resample KIND, --no-flow, --no-seam-search,
  --no-exposure, --no-vignetting, --quality N, --size WxH, --depth 8|16
                      as for &apos;quadpano stitch&apos;, for every shot
  --timings           print the time per shot and the peak memory
  --quiet             no progress display and no warnings; failures and errors
                      only (the log file keeps the warnings)
  -h, --help          this text

exit status: 0 every shot written or skipped, 2 usage, 3 input refused (or a
shot&apos;s photos), 4 a stitch failed, 5 output not written; with several kinds of
failed shots the highest.
</source>
        <translation>用法: quadpano batch --calib FILE INPUT -o OUTDIR [选项]

在一个进程中拼接用同一标定拍摄的多个镜头组: 镜头映射表和缓冲区只建立一次，
当前镜头组拼接时，下一个镜头组的照片已在解码。

INPUT 可以是
  一个由镜头组文件夹组成的文件夹: 每个子文件夹含一个镜头组的四张照片（镜头
  顺序 = 文件名排序）或一个列出它们的 sources.txt，写出到
  OUTDIR/&lt;子文件夹&gt;.jpg（使用 --depth 16 时为 .tif）；或
  一个清单文件: 每行一个 JSON 对象，
    {&quot;photos&quot;: [&quot;lens0.jpg&quot;, &quot;lens1.jpg&quot;, &quot;lens2.jpg&quot;, &quot;lens3.jpg&quot;], &quot;output&quot;: &quot;shot1.jpg&quot;}
  （相对照片路径从清单文件所在文件夹算起；输出为普通文件名，
  按后缀写成 JPEG 或 TIFF: .jpg、.tif）。

全景图已在 OUTDIR 中的镜头组会被跳过，因此被中断的批处理再运行一次即可完成。
失败的镜头组（照片缺失或损坏）会被报告，批处理继续进行。OUTDIR/batch-report.json
（使用 --shard 时为 batch-report-K-of-N.json）说明每个镜头组的结果。
进度和警告输出到标准错误。

  --calib FILE        相机的标定文件（388 字节）
  -o, --output DIR    存放全景图和报告的文件夹（不存在时创建）
  --force             全景图已存在的镜头组也重新拼接
  --shard K/N         只处理 i mod N = K 的镜头组 i（K 从 0 到 N-1）: 分别给出
                      0/N ... N-1/N 的 N 个进程恰好覆盖整个批处理一次
  --list              列出本进程的镜头组（序号、done|todo|bad、输出）后停止
  --gyro, --saturation X, --resample KIND, --no-flow, --no-seam-search,
  --no-exposure, --no-vignetting, --quality N, --size WxH, --depth 8|16
                      与 &apos;quadpano stitch&apos; 相同，作用于每个镜头组
  --timings           显示每个镜头组的用时和内存峰值
  --quiet             不显示进度和警告；只显示失败和错误（警告保留在
                      日志文件中）
  -h, --help          显示本说明

退出状态: 0 每个镜头组都已写出或跳过，2 用法错误，3 输入被拒绝（或某个镜头组
的照片），4 某次拼接失败，5 输出未写出；有多种失败时取最大值。
</translation>
    </message>
</context>
<context>
    <name>quadpano_gui</name>
    <message>
        <source>usage: quadpano-gui [--log FILE] [PANORAMA]

Stitches the four fisheye photos of a four-lens 360 degree camera into one
equirectangular panorama and shows it to look around in. With PANORAMA, an
existing equirectangular picture (JPEG, PNG or TIFF, twice as wide as high)
opens in the view.

  --log FILE      write the log to FILE (default $XDG_STATE_HOME/quadpano/cpu.log.txt)
  -h, --help      this text
  -V, --version   the version

Qt&apos;s own options (-platform, -style, ...) apply too.
</source>
        <translation>用法: quadpano-gui [--log FILE] [PANORAMA]

把四镜头 360 度相机的四张鱼眼照片拼接成一张等距柱状全景图，并显示出来以便环视。
给出 PANORAMA 时，在视图中打开一张已有的等距柱状图像（JPEG、PNG 或 TIFF，宽为高的两倍）。

  --log FILE      把日志写入 FILE（默认 $XDG_STATE_HOME/quadpano/cpu.log.txt）
  -h, --help      本说明
  -V, --version   版本

Qt 自己的选项（-platform、-style 等）同样适用。
</translation>
    </message>
    <message>
        <source>quadpano-gui: give at most one panorama</source>
        <translation>quadpano-gui: 最多给出一张全景图</translation>
    </message>
    <message>
        <source>quadpano-gui: unknown option</source>
        <translation>quadpano-gui: 未知选项</translation>
    </message>
</context>
</TS>
