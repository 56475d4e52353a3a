# Scans one batch through Windows Image Acquisition and reports each saved page, the end or an
# error as one line on standard output: PAGE|file|dpi, DONE, ERROR|hresult|message.
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false

function L([string]$Text) {
    [Console]::Out.Write($Text + "`n")
    [Console]::Out.Flush()
}

function SetP($Props, [string]$Name, $Value) {
    try {
        $Props.Item($Name).Value = $Value
        return $true
    } catch {
        return $false
    }
}

function SetExt($Props, [string]$Name, [double]$Number) {
    try {
        $p = $Props.Item($Name)
        try {
            $max = [double]$p.SubType.Max
            if ($max -gt 0 -and $Number -gt $max) { $Number = $max }
        } catch { }
        $p.Value = [int][Math]::Round($Number, [MidpointRounding]::ToEven)
    } catch { }
}

$DeviceId = '@@DEVID@@'
$Dir = '@@DIR@@'
$Stamp = '@@STAMP@@'
$Dpi = @@DPI@@
$DataType = @@DATATYPE@@
$Intent = @@INTENT@@
$Feeder = @@FEEDER@@
$WidthIn = @@WIN@@
$HeightIn = @@HIN@@
$FormatPng = '{B96B3CAF-0728-11D3-9D7B-0000F81EF32E}'

try {
    $manager = New-Object -ComObject WIA.DeviceManager
    $device = $null
    foreach ($info in $manager.DeviceInfos) {
        if ($info.DeviceID -eq $DeviceId) {
            $device = $info.Connect()
        }
    }
    if ($null -eq $device) {
        throw 'Scanner nicht gefunden'
    }

    if ($Feeder -eq 1) {
        [void](SetP $device.Properties 'Document Handling Select' 1)
        [void](SetP $device.Properties 'Pages' 1)
    } else {
        [void](SetP $device.Properties 'Document Handling Select' 2)
    }

    $item = $device.Items.Item(1)
    $props = $item.Properties
    if (-not (SetP $props 'Data Type' $DataType)) {
        [void](SetP $props 'Current Intent' $Intent)
    }
    [void](SetP $props 'Horizontal Resolution' $Dpi)
    [void](SetP $props 'Vertical Resolution' $Dpi)
    [void](SetP $props 'Horizontal Start Position' 0)
    [void](SetP $props 'Vertical Start Position' 0)
    if ($WidthIn -gt 0) {
        SetExt $props 'Horizontal Extent' ($WidthIn * $Dpi)
        SetExt $props 'Vertical Extent' ($HeightIn * $Dpi)
    }

    $n = 0
    while ($true) {
        try {
            $image = $item.Transfer($FormatPng)
        } catch {
            $ex = $_.Exception
            if ($null -ne $ex.InnerException) { $ex = $ex.InnerException }
            $code = '{0:X8}' -f $ex.HResult
            if ($Feeder -eq 1 -and $n -gt 0 -and $code -eq '80210003') { break }
            throw
        }
        $n = $n + 1
        $file = Join-Path $Dir ('page_' + $Stamp + '_' + $n.ToString('000') + '.' + $image.FileExtension)
        $image.SaveFile($file)
        $pageDpi = $Dpi
        try {
            $h = [double]$image.HorizontalResolution
            if ($h -gt 0) { $pageDpi = [int][Math]::Round($h, [MidpointRounding]::ToEven) }
        } catch { }
        L ('PAGE|' + $file + '|' + $pageDpi)
        if ($Feeder -ne 1 -or $n -ge 200) { break }
    }
    L 'DONE'
} catch {
    $ex = $_.Exception
    if ($null -ne $ex.InnerException) { $ex = $ex.InnerException }
    L ('ERROR|' + ('{0:X8}' -f $ex.HResult) + '|' + $ex.Message)
}
